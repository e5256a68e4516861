#include "lv/contours.hpp"

#include <gtest/gtest.h>

#include <numbers>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <string>

#include "frames.hpp"

namespace lv::ql::testing {
namespace {

constexpr double PI = std::numbers::pi;
const cv::Size PREVIEW(400, 300);

// ---- get_largest_cnt ----

struct BlobCase {
    std::string name;
    cv::Rect blob;
    int level;
    std::optional<cv::Rect> found;  // bounding box of the contour found, if any
};

class LargestContour : public ::testing::TestWithParam<BlobCase> {};

TEST_P(LargestContour, FindsTheBlobThatSurvivesThresholdAndOpening) {
    const BlobCase& c = GetParam();
    cv::Mat image = blank(PREVIEW);
    image(c.blob).setTo(c.level);
    const std::optional<Contour> contour = get_largest_cnt(image);
    ASSERT_EQ(contour.has_value(), c.found.has_value());
    if (contour) {
        EXPECT_EQ(cv::boundingRect(*contour), *c.found);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Blobs, LargestContour,
    ::testing::Values(
        BlobCase{"no_pixel_above_90", {100, 100, 60, 40}, 90, std::nullopt},
        BlobCase{"just_above_90", {100, 100, 60, 40}, 91, cv::Rect(100, 100, 60, 40)},
        BlobCase{"smaller_than_the_9x9_ellipse", {100, 100, 8, 8}, 255, std::nullopt},
        BlobCase{"as_large_as_the_ellipse", {100, 100, 9, 9}, 255, cv::Rect(100, 100, 9, 9)},
        BlobCase{"thinner_than_the_ellipse", {100, 100, 200, 8}, 255, std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST(LargestContour, TakesTheLargestOfSeveralBlobs) {
    cv::Mat image = blank(PREVIEW);
    image(cv::Rect(10, 10, 30, 30)).setTo(STONE);
    image(cv::Rect(200, 100, 60, 50)).setTo(STONE);
    image(cv::Rect(300, 200, 40, 40)).setTo(STONE);
    EXPECT_EQ(cv::boundingRect(*get_largest_cnt(image)), cv::Rect(200, 100, 60, 50));
}

// Bright ovals of every size, some cut by the border, over a grey background with specks.
cv::Mat random_scene(cv::Size size, int seed) {
    cv::RNG rng(seed);
    cv::Mat image(size, CV_8UC1);
    rng.fill(image, cv::RNG::UNIFORM, 0, 100);
    for (int i = 0; i < 12; ++i) {
        const cv::Point center(rng.uniform(-10, size.width + 10),
                               rng.uniform(-10, size.height + 10));
        const cv::Size axes(rng.uniform(1, size.width / 4 + 2),
                            rng.uniform(1, size.height / 4 + 2));
        cv::ellipse(image, center, axes, rng.uniform(0, 180), 0, 360, rng.uniform(80, 256),
                    cv::FILLED);
    }
    return image;
}

// The plain steps on the whole image, which the search must equal though it works in a
// window around the bright pixels.
std::optional<Contour> search_whole_image(const cv::Mat& image) {
    const cv::Mat ellipse = cv::getStructuringElement(cv::MORPH_ELLIPSE, {9, 9});
    cv::Mat blobs;
    cv::threshold(image, blobs, 90, 255, cv::THRESH_TOZERO);
    cv::morphologyEx(blobs, blobs, cv::MORPH_OPEN, ellipse);
    cv::morphologyEx(blobs, blobs, cv::MORPH_CLOSE, ellipse);
    std::vector<Contour> contours;
    cv::findContours(blobs, contours, cv::RETR_TREE, cv::CHAIN_APPROX_SIMPLE);
    std::optional<Contour> largest;
    for (const Contour& contour : contours)
        if (!largest || cv::contourArea(contour) > cv::contourArea(*largest)) largest = contour;
    return largest;
}

TEST(LargestContour, EqualsTheSearchOfTheWholeImage) {
    for (const cv::Size size :
         {cv::Size(400, 300), cv::Size(251, 187), cv::Size(7, 5), cv::Size(60, 1)}) {
        for (int seed = 1; seed <= 8; ++seed) {
            const cv::Mat image = random_scene(size, seed);
            EXPECT_EQ(get_largest_cnt(image), search_whole_image(image))
                << size << ", seed " << seed;
        }
    }
}

TEST(LargestContour, OfEqualAreasTakesTheFirstOpenCvLists) {
    cv::Mat image = blank(PREVIEW);
    image(cv::Rect(250, 50, 40, 40)).setTo(STONE);
    image(cv::Rect(20, 200, 40, 40)).setTo(STONE);
    image(cv::Rect(150, 120, 40, 40)).setTo(STONE);
    EXPECT_EQ(get_largest_cnt(image), search_whole_image(image));
}

TEST(LargestContour, RefusesAnImageThatIsNotGrey) {
    EXPECT_THROW(get_largest_cnt(cv::Mat(PREVIEW, CV_8UC3, cv::Scalar::all(200))),
                 std::invalid_argument);
    EXPECT_THROW(get_largest_cnt(cv::Mat()), std::invalid_argument);
}

// ---- crop_to_largest_cnt ----

struct CropCase {
    std::string name;
    cv::Size image;
    cv::Rect blob;
    cv::Rect crop;
};

class CropToStone : public ::testing::TestWithParam<CropCase> {};

TEST_P(CropToStone, EnlargesTheBoxAboutItsCentreAndClipsWithoutShifting) {
    const CropCase& c = GetParam();
    cv::Mat image = blank(c.image);
    image(c.blob).setTo(STONE);
    const cv::Mat crop = crop_to_largest_cnt(image);
    cv::Size whole;
    cv::Point offset;
    crop.locateROI(whole, offset);
    EXPECT_EQ(cv::Rect(offset, crop.size()), c.crop);
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, CropToStone,
    ::testing::Values(
        // Centre 125 - 2.2 * 50 / 2 = 70, width 2.2 * 50 = 110; rows likewise.
        CropCase{"inside", {400, 300}, {100, 100, 50, 20}, {70, 88, 110, 44}},
        // Centre 60 - 110 < 0: starts at 0 and keeps its width of 220.
        CropCase{"clipped_at_the_left", {400, 300}, {10, 100, 100, 20}, {0, 88, 220, 44}},
        CropCase{"clipped_at_the_left_and_by_the_width",
                 {150, 300},
                 {10, 100, 100, 20},
                 {0, 88, 150, 44}},
        CropCase{
            "clipped_at_the_bottom_right", {400, 300}, {350, 280, 40, 20}, {326, 268, 74, 32}}),
    [](const auto& info) { return info.param.name; });

TEST(CropToStone, GivesTheWholeImageWithoutAStone) {
    const cv::Mat image = blank(PREVIEW);
    const cv::Mat crop = crop_to_largest_cnt(image);
    EXPECT_EQ(crop.data, image.data);
    EXPECT_EQ(crop.size(), image.size());
}

TEST(CropToStone, UsesTheContourItIsGiven) {
    const cv::Mat crop =
        crop_to_largest_cnt(blank(PREVIEW), 90, 2.0, rectangle({100, 100}, {149, 119}));
    EXPECT_EQ(crop.size(), cv::Size(100, 40));
}

// ---- get_avg_table_color ----

TEST(AverageTableColor, DividesTheSumUnderTheDiscByTheIdealDiscArea) {
    cv::Mat image = blank(PREVIEW, 100);
    const Contour centred = rectangle({190, 140}, {210, 160});
    cv::Mat disc = cv::Mat::zeros(PREVIEW, CV_8UC1);
    cv::circle(disc, {200, 150}, 50, 1, cv::FILLED);
    const double expected = 100.0 * cv::countNonZero(disc) / (PI * 50 * 50);
    EXPECT_DOUBLE_EQ(get_avg_table_color(image, centred), expected);
    EXPECT_NEAR(expected, 100, 0.5);

    // At the left border half the disc is outside the image.
    EXPECT_NEAR(get_avg_table_color(image, rectangle({-10, 140}, {10, 160})), 50, 1.5);
    EXPECT_EQ(get_avg_table_color(image, std::nullopt), 0);
    EXPECT_THROW(get_avg_table_color(image, centred, 0), std::invalid_argument);
}

// ---- get_barycenter, cnt_to_polar_coor, polar_to_cnt ----

TEST(Barycenter, IsTheCentroidOfTheEnclosedArea) {
    // The outline's points crowd at the top; the centroid of the area does not follow them.
    const Contour outline = {{0, 0}, {5, 0}, {10, 0}, {10, 20}, {0, 20}};
    EXPECT_EQ(get_barycenter(outline), cv::Point2d(5, 10));
    EXPECT_THROW(get_barycenter({{0, 0}, {10, 10}, {20, 20}}), ZeroAreaContourError);
    EXPECT_THROW(get_barycenter({}), ZeroAreaContourError);
}

TEST(PolarContour, KeepsThePointOrderAndRoundTrips) {
    const Contour diamond = {{60, 50}, {50, 60}, {40, 50}, {50, 40}};
    const PolarContour polar = cnt_to_polar_coor(diamond);
    EXPECT_EQ(polar.radii, (std::vector<double>{10, 10, 10, 10}));
    EXPECT_EQ(polar.angles, (std::vector<double>{0, PI / 2, PI, -PI / 2}));  // pi, not -pi
    EXPECT_EQ(polar_to_cnt(polar.radii, polar.angles, get_barycenter(diamond)), diamond);
}

TEST(PolarContour, TruncatesTowardsZero) {
    EXPECT_EQ(polar_to_cnt({1.5, 1.5, 2.9}, {PI, 0, -PI / 2}, {0, 0}),
              (Contour{{-1, 0}, {1, 0}, {0, -2}}));
    EXPECT_THROW(polar_to_cnt({1, 2}, {0}, {0, 0}), std::invalid_argument);
}

// ---- get_orientation_pca ----

struct AxisCase {
    std::string name;
    Contour contour;
    double angle;
};

class Orientation : public ::testing::TestWithParam<AxisCase> {};

TEST_P(Orientation, GivesTheMainAxisFoldedIntoHalfATurn) {
    EXPECT_NEAR(get_orientation_pca(GetParam().contour), GetParam().angle, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(
    Axes, Orientation,
    ::testing::Values(AxisCase{"horizontal_bar", rectangle({10, 10}, {50, 16}), 0.0},
                      AxisCase{"square", rectangle({10, 10}, {20, 20}), 0.0},
                      AxisCase{"rising_diagonal", {{0, 0}, {10, 10}}, PI / 4},
                      AxisCase{"falling_diagonal", {{0, 10}, {10, 0}}, -PI / 4},
                      AxisCase{"falling_diagonal_reversed", {{10, 0}, {0, 10}}, -PI / 4}),
    [](const auto& info) { return info.param.name; });

TEST(Orientation, OfAVerticalBarIsAQuarterTurnEitherWay) {
    EXPECT_NEAR(std::abs(get_orientation_pca(rectangle({10, 10}, {16, 50}))), PI / 2, 1e-12);
    EXPECT_THROW(get_orientation_pca({{1, 1}}), std::invalid_argument);
}

// ---- cnt_touches_border ----

struct BorderCase {
    std::string name;
    Contour contour;
    bool touches;
};

class TouchesBorder : public ::testing::TestWithParam<BorderCase> {};

TEST_P(TouchesBorder, WithinAMarginOfTen) {
    EXPECT_EQ(cnt_touches_border(GetParam().contour, PREVIEW, 10), GetParam().touches);
}

// In a 400 x 300 image the last column is 399 and the last row 299.
INSTANTIATE_TEST_SUITE_P(
    Margins, TouchesBorder,
    ::testing::Values(BorderCase{"left_column_10", rectangle({10, 100}, {60, 120}), true},
                      BorderCase{"left_column_11", rectangle({11, 100}, {60, 120}), false},
                      BorderCase{"top_row_10", rectangle({100, 10}, {160, 40}), true},
                      BorderCase{"right_column_389", rectangle({300, 100}, {389, 120}), true},
                      BorderCase{"right_column_388", rectangle({300, 100}, {388, 120}), false},
                      BorderCase{"bottom_row_289", rectangle({100, 250}, {160, 289}), true},
                      BorderCase{"bottom_row_288", rectangle({100, 250}, {160, 288}), false}),
    [](const auto& info) { return info.param.name; });

TEST(TouchesBorder, WithoutMarginOnlyOnTheEdge) {
    EXPECT_TRUE(cnt_touches_border(rectangle({0, 100}, {60, 120}), PREVIEW));
    EXPECT_FALSE(cnt_touches_border(rectangle({1, 1}, {398, 298}), PREVIEW));
    EXPECT_THROW(cnt_touches_border({}, PREVIEW), std::invalid_argument);
}

}  // namespace
}  // namespace lv::ql::testing
