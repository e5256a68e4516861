#include "lv/blob_mask.hpp"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <string>

namespace lv::testing {
namespace {

// What OpenCV's grey morphology leaves non-zero, over the whole image.
cv::Mat opencv_blobs(const cv::Mat& image, double thr) {
    const cv::Mat ellipse = cv::getStructuringElement(cv::MORPH_ELLIPSE, {9, 9});
    cv::Mat blobs;
    cv::threshold(image, blobs, thr, 255, cv::THRESH_TOZERO);
    cv::morphologyEx(blobs, blobs, cv::MORPH_OPEN, ellipse);
    cv::morphologyEx(blobs, blobs, cv::MORPH_CLOSE, ellipse);
    return blobs != 0;
}

cv::Mat whole_frame(const std::optional<BlobMask>& blobs, cv::Size size) {
    cv::Mat frame = cv::Mat::zeros(size, CV_8UC1);
    if (blobs) blobs->mask.copyTo(frame(cv::Rect(blobs->offset, blobs->mask.size())));
    return frame;
}

// Bright discs and boxes (some across the border, some smaller than the ellipse) over noise.
cv::Mat random_frame(cv::RNG& rng) {
    const cv::Size size(rng.uniform(1, 200), rng.uniform(1, 160));
    cv::Mat frame(size, CV_8UC1);
    rng.fill(frame, cv::RNG::UNIFORM, 0, 120);
    for (int shapes = rng.uniform(0, 6); shapes > 0; --shapes) {
        const cv::Point at(rng.uniform(-10, size.width + 10), rng.uniform(-10, size.height + 10));
        const int level = rng.uniform(60, 256);
        if (rng.uniform(0, 2)) {
            cv::circle(frame, at, rng.uniform(1, 40), level, cv::FILLED);
        } else {
            cv::rectangle(frame, cv::Rect(at, cv::Size(rng.uniform(1, 60), rng.uniform(1, 60))),
                          level, cv::FILLED);
        }
    }
    return frame;
}

TEST(BrightBlobMask, EqualsOpenCVsGreyOpeningAndClosing) {
    cv::RNG rng(20240613);
    for (int trial = 0; trial < 600; ++trial) {
        const cv::Mat frame = random_frame(rng);
        for (const double thr : {90.0, 70.5, 0.0, -3.0, 119.0, 254.0, 255.0}) {
            const cv::Mat expected = opencv_blobs(frame, thr);
            const std::optional<BlobMask> blobs = bright_blob_mask(frame, thr);
            cv::Mat threshold;
            cv::threshold(frame, threshold, thr, 255, cv::THRESH_TOZERO);
            ASSERT_EQ(blobs.has_value(), cv::countNonZero(threshold) > 0)
                << "trial " << trial << " thr " << thr;
            const cv::Mat actual = whole_frame(blobs, frame.size());
            ASSERT_EQ(cv::countNonZero(actual != expected), 0)
                << "trial " << trial << " thr " << thr << " size " << frame.size();
        }
    }
}

TEST(BrightBlobMask, CoversTheBrightBoxGrownByTwiceTheReach) {
    cv::Mat frame = cv::Mat::zeros(100, 150, CV_8UC1);
    frame(cv::Rect(40, 30, 20, 10)).setTo(200);
    frame(cv::Rect(0, 90, 3, 3)).setTo(200);  // a speck the opening removes, at the corner
    const std::optional<BlobMask> blobs = bright_blob_mask(frame, 90);
    ASSERT_TRUE(blobs);
    EXPECT_EQ(cv::Rect(blobs->offset, blobs->mask.size()), cv::Rect(0, 22, 68, 78));
}

TEST(BrightBlobMask, RefusesAnythingButAnEightBitGreyImage) {
    EXPECT_THROW(bright_blob_mask(cv::Mat(), 90), std::invalid_argument);
    EXPECT_THROW(bright_blob_mask(cv::Mat(4, 4, CV_8UC3, cv::Scalar::all(200)), 90),
                 std::invalid_argument);
}

}  // namespace
}  // namespace lv::testing
