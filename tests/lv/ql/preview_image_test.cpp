#include "lv/ql/preview_image.hpp"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <string>

#include "frames.hpp"

namespace lv::ql::testing {
namespace {

const cv::Vec3b GREEN(30, 200, 50);
const cv::Vec3b RED(0, 0, 255);

TEST(PreviewGeometry, FollowsTheShorterSide) {
    const PreviewGeometry full = preview_geometry({400, 300}, 0.15);
    EXPECT_EQ(full.center, cv::Point(200, 150));
    EXPECT_EQ(full.allowed_radius, 45);
    EXPECT_EQ(full.cross_size, 11);

    const PreviewGeometry odd = preview_geometry({250, 187}, 0.15);  // 187 * 0.15 = 28.05
    EXPECT_EQ(odd.center, cv::Point(125, 93));
    EXPECT_EQ(odd.allowed_radius, 28);
    EXPECT_EQ(odd.cross_size, 7);
}

struct CentringCase {
    std::string name;
    cv::Point first, last;  // the stone's block in preview pixels
    bool centered;
};

class Centring : public ::testing::TestWithParam<CentringCase> {};

// Blocks symmetric about their centre, so that the stone's centre is exact.
TEST_P(Centring, IsStrictlyInsideTheAllowedCircle) {
    const CentringCase& c = GetParam();
    const Preview preview = get_preview_img(frame_with_preview_block(c.first, c.last));
    EXPECT_EQ(preview.centered, c.centered);
    ASSERT_EQ(preview.image.size(), cv::Size(400, 300));
    ASSERT_EQ(preview.image.type(), CV_8UC3);
    // The circle of radius 45 about (200, 150) and the crosshair, in the verdict's colour.
    const cv::Vec3b color = c.centered ? GREEN : RED;
    EXPECT_EQ(preview.image.at<cv::Vec3b>(150, 155), color);
    EXPECT_EQ(preview.image.at<cv::Vec3b>(150, 200 - 45), color);
    EXPECT_EQ(preview.image.at<cv::Vec3b>(150 + 45, 200), color);
    ASSERT_TRUE(preview.contour);
    EXPECT_EQ(cv::boundingRect(*preview.contour), cv::Rect(c.first, c.last + cv::Point(1, 1)));
}

INSTANTIATE_TEST_SUITE_P(
    Distances, Centring,
    ::testing::Values(CentringCase{"at_44_9", {224, 146}, {265, 166}, true},   // (244.5, 156)
                      CentringCase{"at_45_0", {207, 176}, {247, 196}, false},  // (227, 186)
                      CentringCase{"at_the_centre", {180, 140}, {220, 160}, true}),
    [](const auto& info) { return info.param.name; });

// Anti-aliased red over the grey background.
bool reddish(const cv::Vec3b& pixel) { return pixel[2] > pixel[1] + 60; }

TEST(Preview, MarksAStoneOutsideWithADotAndAnArrowTowardsTheCentre) {
    // A stone centred at (300, 150): the arrow runs left along row 150 and stops
    // 0.7 x 11 = 7.7 pixels short of the centre, at column 207.
    const Preview preview = get_preview_img(frame_with_preview_block({280, 140}, {320, 160}));
    ASSERT_FALSE(preview.centered);
    const auto at = [&](int x, int y) { return preview.image.at<cv::Vec3b>(cv::Point(x, y)); };
    EXPECT_EQ(at(300, 150), RED);  // the dot, of radius 3
    EXPECT_EQ(at(300, 147), RED);
    EXPECT_EQ(at(300, 146), cv::Vec3b::all(STONE));
    EXPECT_TRUE(reddish(at(250, 150)));  // the shaft, one pixel thick
    EXPECT_EQ(at(250, 152), cv::Vec3b::all(BACKGROUND));
    EXPECT_TRUE(reddish(at(207, 150)));  // its end, a pixel after the crosshair's arm
    // The head: two 10-pixel strokes from the end, 45 degrees off the shaft, to (214, 143)
    // and (214, 157).
    for (const cv::Point on_head : {cv::Point(211, 146), cv::Point(211, 154), cv::Point(214, 143)})
        EXPECT_TRUE(reddish(at(on_head.x, on_head.y))) << on_head;
    EXPECT_EQ(at(217, 140), cv::Vec3b::all(BACKGROUND));
}

TEST(Preview, WithoutAnAllowedAreaHasNoArrowForAStoneOnTheCentre) {
    const Preview preview =
        get_preview_img(frame_with_preview_block({180, 140}, {220, 160}), 0.25, 0.0);
    EXPECT_FALSE(preview.centered);  // nothing is nearer than 0
    EXPECT_EQ(preview.image.at<cv::Vec3b>(cv::Point(200, 150)), RED);
    EXPECT_EQ(preview.image.at<cv::Vec3b>(cv::Point(200, 146)), cv::Vec3b::all(STONE));
    cv::Mat red;
    cv::inRange(preview.image, RED, RED, red);
    EXPECT_EQ(cv::boundingRect(red), cv::Rect(197, 147, 7, 7));  // the dot alone
}

TEST(Preview, WithoutAStoneIsTheBareScaledFrame) {
    for (const cv::Mat& frame :
         {blank(FRAME_1600, 90), frame_with_preview_block({100, 100}, {107, 107})}) {
        const Preview preview = get_preview_img(frame);
        EXPECT_FALSE(preview.centered);
        EXPECT_FALSE(preview.contour);
        ASSERT_EQ(preview.image.type(), CV_8UC1);
        cv::Mat scaled;
        cv::resize(frame, scaled, {400, 300}, 0, 0, cv::INTER_AREA);
        EXPECT_EQ(cv::norm(preview.image, scaled, cv::NORM_INF), 0);
    }
}

TEST(Preview, RefusesAScaleThatLeavesNoPixels) {
    EXPECT_THROW(get_preview_img(blank({3, 3}), 0.25), std::invalid_argument);
    EXPECT_THROW(get_preview_img(cv::Mat()), std::invalid_argument);
}

}  // namespace
}  // namespace lv::ql::testing
