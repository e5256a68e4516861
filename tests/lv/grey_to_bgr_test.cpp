#include "lv/grey_to_bgr.hpp"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

namespace lv::testing {
namespace {

void expect_as_opencv(const cv::Mat& grey) {
    cv::Mat expected;
    cv::cvtColor(grey, expected, cv::COLOR_GRAY2BGR);
    const cv::Mat actual = grey_to_bgr(grey);
    ASSERT_EQ(actual.type(), CV_8UC3);
    ASSERT_EQ(actual.size(), grey.size());
    EXPECT_EQ(cv::norm(actual, expected, cv::NORM_INF), 0) << grey.size();
}

// Widths below, at and past a vector's lanes; the largest are several bands of rows.
TEST(GreyToBgr, EqualsOpenCVsConversion) {
    cv::RNG rng(11);
    for (const cv::Size size : {cv::Size(1, 1), cv::Size(15, 3), cv::Size(64, 2), cv::Size(67, 5),
                                cv::Size(400, 300), cv::Size(1368, 912), cv::Size(3, 2000)}) {
        cv::Mat grey(size, CV_8UC1);
        rng.fill(grey, cv::RNG::UNIFORM, 0, 256);
        expect_as_opencv(grey);
    }
    cv::Mat frame(700, 900, CV_8UC1);
    rng.fill(frame, cv::RNG::UNIFORM, 0, 256);
    expect_as_opencv(frame(cv::Rect(3, 5, 701, 601)));  // rows that are not contiguous
}

TEST(GreyToBgr, RefusesAnythingButEightBitGrey) {
    EXPECT_THROW(grey_to_bgr(cv::Mat(4, 4, CV_8UC3)), std::invalid_argument);
    EXPECT_THROW(grey_to_bgr(cv::Mat(4, 4, CV_16UC1)), std::invalid_argument);
    cv::Mat small_bgr(3, 4, CV_8UC3);
    EXPECT_THROW(grey_rows_to_bgr(cv::Mat(4, 4, CV_8UC1), small_bgr, cv::Range(0, 3)),
                 std::invalid_argument);
}

}  // namespace
}  // namespace lv::testing
