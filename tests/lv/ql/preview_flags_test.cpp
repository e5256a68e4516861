/*
 * Checks when the preview flags report a change. The setters raise a report only for a differing
 * value, and it then stays until it is reset. Poses are compared with the one stored from the
 * previous call, against a distance of 100 and an angle of 0.4 radians, and each new pose replaces
 * the stored one whether or not it counted as a change. Poses are given directly or derived from
 * contours, which adds the cases of a missing stone, an outline without area and an angle that
 * jumps at the end of its range.
 */
#include "lv/ql/preview_flags.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <opencv2/imgproc.hpp>
#include <string>

#include "frames.hpp"

namespace lv::ql::testing {
namespace {

TEST(PreviewFlags, StartWithAChangeAndNothingFound) {
    const QLPreviewFlags flags;
    EXPECT_FALSE(flags.centered());
    EXPECT_FALSE(flags.diam_in_bounds());
    EXPECT_TRUE(flags.diam_has_changes());
    EXPECT_TRUE(flags.flags_changes());
    EXPECT_FALSE(flags.previous_pose());
    EXPECT_EQ(flags.translation_threshold, 100.0);
    EXPECT_EQ(flags.rotation_threshold, 0.4);
}

struct SetterCase {
    std::string name;
    std::function<void(QLPreviewFlags&, bool)> set;
    // Getter and setter are held as std::function so that pointers to member functions can be
    // stored and called with the flags as first argument.
    std::function<bool(const QLPreviewFlags&)> get;
    bool initial;
};

class FlagSetter : public ::testing::TestWithParam<SetterCase> {};

TEST_P(FlagSetter, ReportsAChangeOnlyWhenTheValueDiffers) {
    const SetterCase& c = GetParam();
    QLPreviewFlags flags;
    // New flags already report a change, so without this reset the first expectation would fail.
    flags.reset_changes();

    c.set(flags, c.initial);
    EXPECT_FALSE(flags.flags_changes());
    c.set(flags, !c.initial);
    EXPECT_EQ(c.get(flags), !c.initial);
    EXPECT_TRUE(flags.flags_changes());
    c.set(flags, c.initial);  // changing back leaves the report set
    EXPECT_TRUE(flags.flags_changes());
    flags.reset_changes();
    EXPECT_FALSE(flags.flags_changes());
    EXPECT_EQ(c.get(flags), c.initial);
}

INSTANTIATE_TEST_SUITE_P(
    Setters, FlagSetter,
    ::testing::Values(SetterCase{"centered", &QLPreviewFlags::set_centered,
                                 &QLPreviewFlags::centered, false},
                      SetterCase{"diam_in_bounds", &QLPreviewFlags::set_diam_in_bounds,
                                 &QLPreviewFlags::diam_in_bounds, false},
                      SetterCase{"diam_has_changes", &QLPreviewFlags::set_diam_has_changes,
                                 &QLPreviewFlags::diam_has_changes, true}),
    [](const auto& info) { return info.param.name; });

// ---- update_diamond_position ----

// Starting from the pose (100, 100) at angle 0, the change the next pose makes.
struct MoveCase {
    std::string name;
    DiamondPose next;
    bool changed;
};

class DiamondMove : public ::testing::TestWithParam<MoveCase> {};

TEST_P(DiamondMove, IsAChangeOnlyBeyondTheThresholds) {
    QLPreviewFlags flags;
    flags.update_diamond_position(DiamondPose{{100, 100}, 0.0});
    // The first pose has nothing to be compared with and counts as a change.
    ASSERT_TRUE(flags.diam_has_changes());  // the first stone
    flags.update_diamond_position(GetParam().next);
    EXPECT_EQ(flags.diam_has_changes(), GetParam().changed);
    // The new pose is stored even when the move was too small to count.
    EXPECT_EQ(flags.previous_pose()->center, GetParam().next.center);
    EXPECT_EQ(flags.previous_pose()->angle, GetParam().next.angle);
}

// Both limits are exclusive. A shift of (60, 80) is exactly 100 long and does not count, while
// 60.001 does. The negative angle shows that the size of the turn matters, not its sign.
INSTANTIATE_TEST_SUITE_P(
    Poses, DiamondMove,
    ::testing::Values(MoveCase{"still", {{100, 100}, 0.0}, false},
                      MoveCase{"exactly_100_pixels", {{160, 180}, 0.0}, false},
                      MoveCase{"beyond_100_pixels", {{160.001, 180}, 0.0}, true},
                      MoveCase{"exactly_0_4_radians", {{100, 100}, 0.4}, false},
                      MoveCase{"beyond_0_4_radians", {{100, 100}, -0.4001}, true},
                      MoveCase{"both_within", {{150, 150}, 0.39}, false}),
    [](const auto& info) { return info.param.name; });

TEST(DiamondMove, ComparesWithTheLastFrameOnly) {
    QLPreviewFlags flags;
    for (int step = 1; step <= 5; ++step) {  // 400 pixels in all, 80 at a time
        // Each step moves 80 and turns by 0.3, since the angle alternates between 0.3 and 0. Both
        // stay within the limits, though the distance from the first pose soon exceeds 100.
        flags.update_diamond_position(DiamondPose{{80.0 * step, 0}, 0.3 * (step % 2)});
        EXPECT_EQ(flags.diam_has_changes(), step == 1) << step;
    }
}

// A thin bar through (200, 150) whose main axis lies at that angle from the x axis.
Contour bar_at(int degrees) {
    Contour outline;
    cv::ellipse2Poly(cv::Point(200, 150), {60, 8}, degrees, 0, 360, 5, outline);
    return outline;
}

TEST(DiamondMove, FromContoursCountsACrossingOfTheFoldAsAChange) {
    QLPreviewFlags flags;
    flags.update_diamond_position(bar_at(85));  // about +1.48 rad
    flags.update_diamond_position(bar_at(80));
    EXPECT_FALSE(flags.diam_has_changes());
    // The bar turned by only 15 degrees, about 0.26 rad, but its angle jumps from about +1.40 to
    // -1.48. The plain difference of 2.88 is beyond the limit.
    flags.update_diamond_position(bar_at(95));  // about -1.48 rad
    EXPECT_TRUE(flags.diam_has_changes());
}

TEST(DiamondMove, FromContoursMeasuresTheCentreMovement) {
    QLPreviewFlags flags;
    const Contour block = rectangle({10, 10}, {50, 30});
    Contour moved = block;
    for (cv::Point& point : moved) point += cv::Point(60, 80);  // exactly 100 pixels
    flags.update_diamond_position(block);
    flags.update_diamond_position(moved);
    EXPECT_FALSE(flags.diam_has_changes());
    // The block's centre (30, 20) moved by (60, 80).
    EXPECT_EQ(flags.previous_pose()->center, cv::Point2d(90, 100));

    flags.update_diamond_position(std::nullopt);  // a frame without a stone
    EXPECT_EQ(flags.previous_pose()->center, cv::Point2d(90, 100));
    EXPECT_THROW(flags.update_diamond_position(Contour{{0, 0}, {5, 5}}), ZeroAreaContourError);
}

}  // namespace
}  // namespace lv::ql::testing
