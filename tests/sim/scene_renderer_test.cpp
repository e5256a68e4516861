/*
 * Draws frames with SceneRenderer from a StoneScene and a SensorReadout and reads grey levels,
 * moments, gradients and contours off the finished 8-bit images. The first tests start from
 * stone() and readout(), change a field or two and compare with levels worked out from the
 * reference exposure, or check when frames are reused. The fixture at the end keeps one scene and
 * one renderer for a stone shaped by shape_for_alignment, which frame() draws at a given tilt,
 * binned or not.
 */
#include "sim/scene_renderer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

namespace {

using sim::SceneRenderer;
using sim::SensorReadout;
using sim::StoneScene;

const cv::Size SENSOR{800, 600};
const cv::Point CENTER{400, 300};
constexpr double RADIUS = 120;
const cv::Point FACET{CENTER.x + 100, CENTER.y};  // between table and girdle, off the star lines
const cv::Point BACKGROUND{20, 20};

StoneScene stone() {
    StoneScene scene;
    scene.center = CENTER;
    scene.radius = RADIUS;
    return scene;
}

SensorReadout readout(double exposure = 10000.0) {
    SensorReadout r;
    r.sensor = SENSOR;
    r.exposure_time = exposure;
    return r;
}

// For single-channel 8-bit frames. Returning int makes a failed expectation print a number, not a
// character.
int level(const cv::Mat& frame, cv::Point at) { return frame.at<uchar>(at); }

// The steepest edge: blur spreads every edge over more pixels.
double sharpness(const cv::Mat& frame) {
    // The 64-bit output keeps negative slopes, so after abs a bright-to-dark edge counts as much
    // as a dark-to-bright one. Only the horizontal derivative is taken.
    cv::Mat gradient;
    cv::Sobel(frame, gradient, CV_64F, 1, 0);
    double steepest;
    cv::minMaxLoc(cv::abs(gradient), nullptr, &steepest);
    return steepest;
}

struct ExposureCase {
    double exposure;
    int table, facet, background;
};

TEST(SceneRenderer, GreyLevelsFollowTheExposureLinearlyAndSaturate) {
    // Each level is the reference one times exposure / 10000, clipped at 255: at 20000 the table
    // would be 440 and clips, while the facet reaches 240. At 100000 the background is still
    // linear, 10 * 10 = 100.
    const ExposureCase cases[] = {
        {10000.0, 220, 120, 10},  // the reference exposure gives the scene's levels
        {5000.0, 110, 60, 5},
        {20000.0, 255, 240, 20},
        {100000.0, 255, 255, 100},
    };
    SceneRenderer renderer;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.exposure);
        const auto frame = renderer.render(stone(), readout(c.exposure));
        EXPECT_EQ(frame->type(), CV_8UC1);
        EXPECT_EQ(frame->size(), SENSOR);
        EXPECT_EQ(level(*frame, CENTER), c.table);
        EXPECT_EQ(level(*frame, FACET), c.facet);
        EXPECT_EQ(level(*frame, BACKGROUND), c.background);
    }
}

TEST(SceneRenderer, DrawsTheStoneWhereAndAsLargeAsTheSceneSays) {
    SceneRenderer renderer;
    for (const cv::Point2d center : {cv::Point2d(400, 300), cv::Point2d(250.5, 410.0)}) {
        StoneScene scene = stone();
        scene.center = center;
        cv::Mat mask;
        // The threshold 90 lies between the background's 10 and the facet's 120, so the mask is
        // the stone's disc. With binary moments m00 counts its pixels, and the limit of 1% allows
        // about 452 of 45239.
        cv::threshold(*renderer.render(scene, readout()), mask, 90, 255, cv::THRESH_BINARY);
        const cv::Moments m = cv::moments(mask, true);
        EXPECT_NEAR(m.m10 / m.m00, center.x, 0.5);
        EXPECT_NEAR(m.m01 / m.m00, center.y, 0.5);
        EXPECT_NEAR(m.m00, M_PI * RADIUS * RADIUS, 0.01 * M_PI * RADIUS * RADIUS);
    }
    StoneScene empty = stone();
    empty.stone_present = false;
    double brightest;
    cv::minMaxLoc(*renderer.render(empty, readout()), nullptr, &brightest);
    EXPECT_EQ(brightest, 10.0);
}

TEST(SceneRenderer, TableBrightnessPeaksAtTheAlignedTiltAsAGaussian) {
    SceneRenderer renderer;
    StoneScene scene = stone();
    scene.aligned_tilt = {5.0, -2.0};
    const auto table_at = [&](cv::Point2d tilt) {
        scene.tilt = tilt;
        return level(*renderer.render(scene, readout()), CENTER);
    };
    EXPECT_EQ(table_at({5.0, -2.0}), 220);
    // Three degrees off along either axis is one standard deviation: 60 + 160 * 0.607 gives 157.
    // The far tilt below is 20 and 17 degrees off, where the Gaussian adds nothing that survives
    // rounding and the floor of 60 remains.
    const int one_tolerance_off = cvRound(60 + 160 * std::exp(-0.5));
    EXPECT_EQ(table_at({8.0, -2.0}), one_tolerance_off);
    EXPECT_EQ(table_at({2.0, -2.0}), one_tolerance_off);
    EXPECT_EQ(table_at({5.0, 1.0}), one_tolerance_off);
    EXPECT_EQ(table_at({25.0, 15.0}), 60);
    EXPECT_EQ(level(*renderer.render(scene, readout()), FACET),
              120);  // only the table reflects the tilt
}

TEST(SceneRenderer, SharpnessFallsWithTheDistanceFromTheBestFocus) {
    SceneRenderer renderer;
    StoneScene scene = stone();
    scene.best_focus = 20.0;
    const auto sharpness_at = [&](double focus) {
        scene.focus = focus;
        return sharpness(*renderer.render(scene, readout()));
    };
    const double best = sharpness_at(20.0);
    double previous = best;
    // The sharpness must fall strictly from one distance to the next, and equal distances on both
    // sides of the best focus must give the very same value.
    for (const double distance : {0.5, 1.0, 2.0, 4.0}) {
        SCOPED_TRACE(distance);
        const double below = sharpness_at(20.0 - distance);
        const double above = sharpness_at(20.0 + distance);
        EXPECT_LT(below, previous);
        EXPECT_EQ(above, below);
        previous = below;
    }
    EXPECT_LT(previous, best / 10);
}

TEST(SceneRenderer, BinningQuartersTheFrameAndSumsOrAveragesTheBlocks) {
    SceneRenderer renderer;
    const auto binned = [](double exposure, bool sum) {
        SensorReadout r = readout(exposure);
        r.binning_x = r.binning_y = 4;
        r.sum_x = r.sum_y = sum;
        return r;
    };
    const cv::Point center = CENTER / 4, facet = FACET / 4;

    // One pixel collects 220 / 16 = 13.75, and 16 of them sum to 220. Rounding each pixel to 14
    // before summing would give 224, so the exact match demands that rounding come last.
    const auto summed = renderer.render(stone(), binned(10000.0 / 16, true));
    EXPECT_EQ(summed->size(), cv::Size(200, 150));
    EXPECT_EQ(level(*summed, center), 220);
    EXPECT_EQ(level(*summed, facet), 120);

    const auto saturated = renderer.render(stone(), binned(10000.0, true));
    EXPECT_EQ(level(*saturated, center), 255);
    EXPECT_EQ(level(*saturated, facet), 255);
    EXPECT_EQ(level(*saturated, BACKGROUND / 4), 160);

    const auto averaged = renderer.render(stone(), binned(10000.0, false));
    EXPECT_EQ(level(*averaged, center), 220);
}

TEST(SceneRenderer, AStillSceneReusesItsFrame) {
    SceneRenderer renderer;
    const auto first = renderer.render(stone(), readout());
    // What is compared is the returned pointer, not the pixels: equal inputs must give back the
    // same frame, and another exposure a different one.
    EXPECT_EQ(renderer.render(stone(), readout()), first);
    EXPECT_NE(renderer.render(stone(), readout(9000.0)), first);
}

}  // namespace

namespace {

// Every frame shows its own scene, whatever the renderer drew before: a sharp frame shares
// the drawing, which a later blur must leave as it is.
TEST(SceneRenderer, AFrameDoesNotDependOnTheFramesBefore) {
    SceneRenderer sweeping;
    StoneScene scene = stone();
    scene.best_focus = 20.0;
    // The sharp focus comes first and again after blurred ones, and 18 and 22 are equally far from
    // it, so leftovers of an earlier drawing would show.
    for (const double focus : {20.0, 18.0, 22.0, 16.0, 20.0, 17.0}) {
        SCOPED_TRACE(focus);
        scene.focus = focus;
        const auto swept = sweeping.render(scene, readout());
        const auto fresh = SceneRenderer().render(scene, readout());
        EXPECT_EQ(cv::norm(*swept, *fresh, cv::NORM_INF), 0);
    }
}

// The alignment instrument's stone on a 1280 x 1024 camera, at the base exposure unbinned and
// at a sixteenth of it binned 4 x 4, as its user image and its scan frames see it.
class AlignmentStone : public ::testing::Test {
  protected:
    static inline const cv::Size SENSOR{1280, 1024};
    static constexpr double BASE_EXPOSURE = 20000;

    AlignmentStone() {
        scene.center = {SENSOR.width / 2.0, SENSOR.height / 2.0};
        scene.reference_exposure = BASE_EXPOSURE;
        sim::shape_for_alignment(scene, SENSOR);
        // The tilt and the focus are set after the shaping, so they hold whatever it writes. With
        // focus equal to best_focus the frames have no defocus.
        scene.aligned_tilt = {6.5, -4};
        scene.best_focus = scene.focus = 21.5;
    }

    // Leaves the tilt in the shared scene but does not touch aligned_tilt, so callers can pass
    // offsets from it. The clone gives them pixels apart from a frame the renderer may hand out
    // again.
    cv::Mat frame(cv::Point2d tilt, bool binned) {
        SensorReadout r;
        r.sensor = SENSOR;
        r.binning_x = r.binning_y = binned ? 4 : 1;
        r.exposure_time = binned ? BASE_EXPOSURE / 16 : BASE_EXPOSURE;
        scene.tilt = tilt;
        return renderer.render(scene, r)->clone();
    }

    // The outlines of what is brighter than 90, as the alignment's contour search finds them.
    static std::vector<std::vector<cv::Point>> bright_outlines(const cv::Mat& frame) {
        cv::Mat bright;
        cv::threshold(frame, bright, 90, 255, cv::THRESH_BINARY);
        std::vector<std::vector<cv::Point>> outlines;
        // Only outer outlines are returned, so a dark spot inside the table does not add one.
        // CHAIN_APPROX_SIMPLE keeps just the end points of straight runs.
        cv::findContours(bright, outlines, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
        return outlines;
    }

    StoneScene scene;
    SceneRenderer renderer;
};

TEST_F(AlignmentStone, OnlyTheAlignedTableIsBrighterThan90AndTheFacetsStayBelow70) {
    for (const bool binned : {false, true}) {
        SCOPED_TRACE(binned ? "binned" : "unbinned");
        const int scale = binned ? 4 : 1;
        const cv::Mat aligned = frame(scene.aligned_tilt, binned);
        const cv::Point center(SENSOR.width / 2 / scale, SENSOR.height / 2 / scale);
        const cv::Point facet = center + cv::Point(static_cast<int>(0.8 * scene.radius) / scale, 0);
        EXPECT_GT(aligned.at<uchar>(center), 90);
        EXPECT_LT(aligned.at<uchar>(facet), 70);

        const auto outlines = bright_outlines(aligned);
        ASSERT_EQ(outlines.size(), 1u);
        // A binned pixel covers 16 sensor pixels, so the limit of 80000 is 5000 binned ones.
        EXPECT_GT(cv::contourArea(outlines[0]) * scale * scale, 80000);
        EXPECT_GT(outlines[0].size(), 64u) << "an irregular outline of many points";

        // Turned away by 2.5 degrees, nothing is brighter than 90.
        EXPECT_TRUE(
            bright_outlines(frame(scene.aligned_tilt + cv::Point2d(2.5, 0), binned)).empty());
        EXPECT_TRUE(
            bright_outlines(frame(scene.aligned_tilt + cv::Point2d(0, -2.5), binned)).empty());
    }
}

}  // namespace
