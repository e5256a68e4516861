// The region-of-interest crop of captures and scan frames.

#include "lv/tw/roi_crop.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lv_test {
namespace {

// A frame whose every pixel holds its own row and column, as row * 10000 + column.
cv::Mat numbered_frame(int rows, int cols) {
    // The largest number used is 999 * 10000 + 799 = 9990799, too large for 16 bits. Numbers stay
    // unique as long as a frame has fewer than 10000 columns.
    cv::Mat frame(rows, cols, CV_32S);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) frame.at<int>(r, c) = r * 10000 + c;
    return frame;
}

// Takes both x values first and then both y values, unlike the order of the record's fields; the
// designators keep them from being mixed up.
lv::tw::TWROIParams roi(double start_x, double end_x, double start_y, double end_y) {
    return {.startX = start_x, .startY = start_y, .endX = end_x, .endY = end_y};
}

TEST(CropToRoi, KeepsTheWholePartsOfTheFractionsUpToTheEndExclusive) {
    struct Case {
        lv::tw::TWROIParams roi;
        // These are inclusive, so the expected size below is last - first + 1.
        int first_row, last_row, first_col, last_col;
    };
    // a rotated frame of 1000 rows and 800 columns
    const cv::Mat frame = numbered_frame(1000, 800);
    // The last case leaves a single pixel: columns 0.5 x 800 = 400 up to 0.5013 x 800 = 401.04,
    // cut to 401 and excluded; rows 999.5, cut to 999, up to 1000.
    for (const auto& c : std::vector<Case>{
             {roi(0.25, 0.75, 0.25, 0.75), 250, 749, 200, 599},
             {roi(0, 1, 0, 1), 0, 999, 0, 799},
             // whole parts: 0.3339 x 1000 = 333.9 and 0.9999 x 800 = 799.92
             {roi(0.001, 0.9999, 0.3339, 0.5), 333, 499, 0, 798},
             {roi(0.5, 0.5013, 0.9995, 1), 999, 999, 400, 400},
         }) {
        const cv::Mat crop = lv::tw::crop_to_roi(frame, c.roi);
        const std::string which = "roi " + c.roi.to_json().dump();
        ASSERT_EQ(crop.rows, c.last_row - c.first_row + 1) << which;
        ASSERT_EQ(crop.cols, c.last_col - c.first_col + 1) << which;
        EXPECT_EQ(crop.at<int>(0, 0), c.first_row * 10000 + c.first_col) << which;
        EXPECT_EQ(crop.at<int>(crop.rows - 1, crop.cols - 1), c.last_row * 10000 + c.last_col)
            << which;
        // A mere view of part of a wider frame has gaps between its rows and would not be
        // continuous.
        EXPECT_TRUE(crop.isContinuous()) << which;
    }
}

TEST(CropToRoi, GivesAnImageOfItsOwn) {
    cv::Mat frame = numbered_frame(40, 30);
    const cv::Mat crop = lv::tw::crop_to_roi(frame, roi(0.5, 1, 0.5, 1));
    frame.setTo(0);
    // Row 0.5 x 40 = 20 and column 0.5 x 30 = 15. A crop sharing the frame's pixels would read 0
    // after the setTo above.
    EXPECT_EQ(crop.at<int>(0, 0), 20 * 10000 + 15);
}

TEST(CropToRoi, RefusesARegionThatKeepsNoPixel) {
    const cv::Mat frame = numbered_frame(1000, 800);
    // 0.5 and 0.5001 of 800 columns both have the whole part 400; likewise for the rows
    for (const auto& empty : {roi(0.5, 0.5001, 0, 1), roi(0, 1, 0.9991, 0.9999)}) {
        try {
            lv::tw::crop_to_roi(frame, empty);
            // Unlike FAIL(), this does not leave the test, so the second region is still tried.
            ADD_FAILURE() << "an empty crop for roi " << empty.to_json().dump();
        } catch (const lv::tw::EmptyCropError& error) {
            EXPECT_NE(std::string(error.what())
                          .find("keeps no pixel of a frame of 1000 rows "
                                "and 800 columns"),
                      std::string::npos)
                << error.what();
        }
    }
    // With no rows or columns, even the full region keeps nothing.
    EXPECT_THROW(lv::tw::crop_to_roi(cv::Mat(), roi(0, 1, 0, 1)), lv::tw::EmptyCropError);
}

}  // namespace
}  // namespace lv_test
