#include "lv/tw/image_measures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <thread>
#include <vector>

#include "reference_fixtures.hpp"

namespace lv::tw::testing {
namespace {

// ---- the measures against the Python rendition ----

class ReferenceMeasures : public ::testing::TestWithParam<nlohmann::json> {};

TEST_P(ReferenceMeasures, GradientSharpnessEqualsTheRendition) {
    const cv::Mat frame = read_frame(GetParam().at("name"));
    const nlohmann::json& reference = GetParam().at("gradient");
    if (reference.is_null()) {
        EXPECT_THROW(get_sharpness_gradient(frame), std::invalid_argument);
        return;
    }
    const GradientSharpness sharpness = get_sharpness_gradient(frame);
    expect_close(sharpness.selected, real(reference[0]), "selected");
    expect_close(sharpness.all, real(reference[1]), "all");
}

TEST_P(ReferenceMeasures, LaplacianSharpnessEqualsTheRendition) {
    const cv::Mat frame = read_frame(GetParam().at("name"));
    expect_close(get_sharpness_laplacian(frame), GetParam().at("laplacian"));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ReferenceMeasures, ::testing::ValuesIn(cases("frames")),
                         case_name);

// ---- table colour ----

TEST(TableColor, SumsTheGreyValuesInsideTheFilledContour) {
    // Ten pixels of 90 inside and on the outline of a 5 x 2 box; bright pixels outside it.
    cv::Mat frame = cv::Mat::zeros(12, 12, CV_8UC1);
    const cv::Rect box(3, 4, 5, 2);
    frame(box).setTo(90);
    frame.row(0).setTo(250);
    frame.col(11).setTo(250);
    const Contour outline{{3, 4}, {3, 5}, {7, 5}, {7, 4}};
    EXPECT_EQ(get_table_color(frame, outline), 900);
}

TEST(TableColor, IsMinusOneWhenItCannotBeComputed) {
    const cv::Mat grey(10, 10, CV_8UC1, cv::Scalar(100));
    const Contour outline{{2, 2}, {2, 6}, {6, 6}, {6, 2}};
    EXPECT_EQ(get_table_color(grey, {}), -1);
    EXPECT_EQ(get_table_color(cv::Mat(), outline), -1);
    EXPECT_EQ(get_table_color(cv::Mat(10, 10, CV_8UC3, cv::Scalar::all(100)), outline), -1);
    // A contour beyond the frame encloses none of its pixels.
    EXPECT_EQ(get_table_color(grey, {{20, 20}, {20, 25}, {25, 25}}), 0);
}

TEST(TableColor, EqualsTheRenditionOnTheFixtureStones) {
    for (const auto& c : cases("frames")) {
        const cv::Mat frame = read_frame(c.at("name"));
        const std::optional<Contour> stone = get_largest_cnt(frame);
        EXPECT_EQ(stone ? get_table_color(frame, *stone) : -1,
                  c.at("alignment").at("colour").get<std::int64_t>())
            << c.at("name");
    }
}

// ---- Laplacian sharpness ----

TEST(LaplacianSharpness, OfASingleBrightPixel) {
    // The Laplacian is -1020 at the pixel and 255 at its four neighbours: mean 0, variance
    // (1020^2 + 4 * 255^2) / 25.
    cv::Mat frame = cv::Mat::zeros(5, 5, CV_8UC1);
    frame.at<std::uint8_t>(2, 2) = 255;
    EXPECT_DOUBLE_EQ(get_sharpness_laplacian(frame), 52020.0);
}

TEST(LaplacianSharpness, TakesACropOnItsOwn) {
    cv::Mat image(9, 9, CV_8UC1, cv::Scalar(255));
    cv::Mat crop = image(cv::Rect(2, 2, 5, 5));
    crop.setTo(0);
    crop.at<std::uint8_t>(2, 2) = 255;
    EXPECT_DOUBLE_EQ(get_sharpness_laplacian(crop), 52020.0);
}

// ---- Sobel normalisation ----

TEST(SobelKernelNorm, IsWhatAUnitStepGivesAtEachSize) {
    EXPECT_EQ(sobel_kernel_norm(), 8);
    EXPECT_EQ(sobel_kernel_norm(5), 96);
    EXPECT_EQ(sobel_kernel_norm(7), 1280);
    for (const auto& [size, norm] : expected().at("sobel_kernel_norm").items())
        EXPECT_EQ(sobel_kernel_norm(std::stoi(size)), norm.get<double>()) << size;
}

TEST(SobelKernelNorm, ServesThreadsAskingForMoreSizesThanItRemembers) {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 200; ++i) {
                for (const auto& [size, norm] : {std::pair{3, 8}, {5, 96}, {7, 1280}, {9, 17920}})
                    ASSERT_EQ(sobel_kernel_norm(size), norm);
            }
        });
    }
}

// ---- gradient sharpness ----

TEST(GradientSharpness, IsNotANumberAtSelectedPointsWithoutRadiusMinima) {
    const GradientSharpness sharpness = get_sharpness_gradient(read_frame("small_stone"));
    EXPECT_TRUE(std::isnan(sharpness.selected));
    EXPECT_TRUE(std::isfinite(sharpness.all));
    EXPECT_GT(sharpness.all, 0);
}

TEST(GradientSharpness, IsHigherForASharpOutline) {
    const GradientSharpness sharp = get_sharpness_gradient(read_frame("sharp_disc"));
    const GradientSharpness blurred = get_sharpness_gradient(read_frame("blurred_disc"));
    EXPECT_GT(sharp.all, blurred.all);
}

TEST(GradientSharpness, TakesACropOnItsOwn) {
    const cv::Mat frame = read_frame("stone_at_edge");
    cv::Mat image(frame.rows + 20, frame.cols + 20, CV_8UC1, cv::Scalar(255));
    frame.copyTo(image(cv::Rect({10, 10}, frame.size())));
    EXPECT_EQ(get_sharpness_gradient(image(cv::Rect({10, 10}, frame.size()))),
              get_sharpness_gradient(frame));
}

}  // namespace
}  // namespace lv::tw::testing
