/*
 * Checks sobel_at, which computes derivatives only at the points it is given, against cv::Sobel
 * run over whole images. Results come back in the order of the points, so index i of one belongs
 * to index i of the other. The other tests cover a crop of a larger image and points outside the
 * image.
 */
#include "lv/tw/sobel_points.hpp"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <vector>

namespace lv::tw::testing {
namespace {

// The fixed seed makes each run use the same images. Sides run from 1 to 23 pixels, as the upper
// bound is excluded, so some images are smaller than the 7-pixel kernel and mirror at their
// borders more than once.
TEST(SobelAtPoints, EqualsOpenCVsSobelAtEveryPixel) {
    cv::RNG rng(7);
    for (int trial = 0; trial < 120; ++trial) {
        // Noise or hard steps, which saturate the 16-bit output at the larger sizes.
        cv::Mat image(rng.uniform(1, 24), rng.uniform(1, 24), CV_8UC1);
        rng.fill(image, cv::RNG::UNIFORM, 0, 256);
        if (trial % 2) cv::threshold(image, image, 127, 255, cv::THRESH_BINARY);
        std::vector<cv::Point> every;
        for (int y = 0; y < image.rows; ++y)
            for (int x = 0; x < image.cols; ++x) every.emplace_back(x, y);
        for (const int ksize : {1, 3, 5, 7}) {
            cv::Mat dx;
            cv::Mat dy;
            cv::Sobel(image, dx, CV_16S, 1, 0, ksize, 1, 0, cv::BORDER_REFLECT_101);
            cv::Sobel(image, dy, CV_16S, 0, 1, ksize, 1, 0, cv::BORDER_REFLECT_101);
            const std::vector<SobelDerivatives> derivatives = sobel_at(image, every, ksize);
            for (std::size_t i = 0; i < every.size(); ++i) {
                ASSERT_EQ(derivatives[i].dx, dx.at<std::int16_t>(every[i]))
                    << "trial " << trial << " ksize " << ksize << " at " << every[i];
                ASSERT_EQ(derivatives[i].dy, dy.at<std::int16_t>(every[i]))
                    << "trial " << trial << " ksize " << ksize << " at " << every[i];
            }
        }
    }
}

TEST(SobelAtPoints, TakesACropOnItsOwn) {
    cv::Mat image(20, 20, CV_8UC1, cv::Scalar(255));
    // The crop shares its pixels with the image, so it is 10 throughout but surrounded by 255.
    // Reading past its edge into the parent would make dx at the corner nonzero; mirroring inside
    // the crop gives 0.
    cv::Mat crop = image(cv::Rect(5, 5, 10, 10));
    crop.setTo(10);
    const std::vector<SobelDerivatives> derivatives = sobel_at(crop, {{0, 0}, {9, 4}}, 7);
    EXPECT_EQ(derivatives[0].dx, 0);
    EXPECT_EQ(derivatives[1].dy, 0);
}

TEST(SobelAtPoints, RefusesAPointOffTheImage) {
    const cv::Mat image(4, 4, CV_8UC1, cv::Scalar(0));
    // Columns run from 0 to 3, so x = 4 is the first one outside.
    EXPECT_THROW(sobel_at(image, {{4, 0}}, 3), std::out_of_range);
    EXPECT_THROW(sobel_at(image, {{0, -1}}, 3), std::out_of_range);
}

}  // namespace
}  // namespace lv::tw::testing
