// How long a motion wait may last, from what the link sent and heard.

#include "lv/tw/motion_budget.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace lv::tw {
namespace {

using namespace std::chrono_literals;

// Checks the longest time a motion wait is given, which MotionBudget derives from what was sent to
// the controller and heard from it. A case holds a function that feeds a new budget its commands,
// reports and samples in order, and the bound expected afterwards. The one parameterised test
// replays that function, takes the bound, then takes it again to see that it was used up. Where a
// start position, a usable speed or a scan step is lacking, the cap is expected.
struct BudgetCase {
    std::string name;
    std::function<void(MotionBudget&)> told;
    std::chrono::milliseconds bound;
};

// GoogleTest finds this by argument lookup and prints the case's name in messages; without it the
// struct would be shown as raw bytes.
void PrintTo(const BudgetCase& budget, std::ostream* out) { *out << budget.name; }

class MotionBound : public ::testing::TestWithParam<BudgetCase> {};

// Added once, after the doubling: 3 s of motion gives 2 * 3 + 10 = 16 s.
constexpr auto MARGIN = 10s;
constexpr auto CAP = 180s;

// A gimbal at (1, -2) told the scan of the refining pass: x from -2 to 4 at 9, y from -5 to 1
// at 18 in steps of 0.5.
void refining_scan(MotionBudget& budget) {
    budget.reported("xp", 1);
    budget.reported("yp", -2);
    // The rows run from -5 to 1 in steps of 0.5, which is 12 steps and so 13 passes of x. With the
    // way to the start, the motion needs 8.667 + 0.333 + 0.333 = 9.333 s, and twice that plus the
    // margin is 28.667 s.
    for (const auto& [key, value] : {std::pair{"xs", 9.0},
                                     {"ys", 18.0},
                                     {"m_start_x", -2.0},
                                     {"m_end_x", 4.0},
                                     {"m_start_y", -5.0},
                                     {"m_end_y", 1.0},
                                     {"m_step_y", 0.5}}) {
        budget.sent(key, value);
    }
    budget.sent("m_scan", 1);
}

TEST_P(MotionBound, IsTwiceTheNeededTimePlusTheMarginWithinTheCap) {
    MotionBudget budget(MARGIN, CAP);
    GetParam().told(budget);
    EXPECT_EQ(budget.take_wait_bound(), GetParam().bound);
    // After the first take the budget is back to knowing no motion, so a later wait cannot inherit
    // a bound that belonged to an earlier command.
    EXPECT_EQ(budget.take_wait_bound(), CAP) << "a bound is taken once";
}

INSTANTIATE_TEST_SUITE_P(
    Motions, MotionBound,
    ::testing::Values(BudgetCase{"nothing_commanded", [](MotionBudget&) {}, CAP},
                      BudgetCase{"gimbal_slower_axis_counts",
                                 [](MotionBudget& b) {
                                     b.reported("xp", 0);
                                     b.reported("yp", 10);
                                     b.sent("xs", 10);
                                     b.sent("ys", 2);
                                     b.sent("xr", 20);  // 2 s
                                     // The axes move at the same time, so the longer one decides:
                                     // y goes from 10 to 4 at 2, which is 3 s, and the 2 s of x
                                     // are not added.
                                     b.sent("yr", 4);   // 3 s
                                 },
                                 16s},
                      BudgetCase{"gimbal_position_from_the_stream",
                                 [](MotionBudget& b) {
                                     b.sent("xs", 5);
                                     // No position was reported, so the sample of motor 11
                                     // supplies the start of x: from -10 to 10 at 5 is 4 s.
                                     b.sampled(11, -10);
                                     b.sent("xr", 10);  // 4 s
                                 },
                                 18s},
                      BudgetCase{"camera_at_the_reported_speed",
                                 [](MotionBudget& b) {
                                     b.sent("zs", 50);
                                     // The reported speed replaces the one sent. From 15 to 28 at
                                     // 25 is 0.52 s, giving 11.04 s; at 50 the bound would be
                                     // 10.52 s.
                                     b.reported("zs", 25);
                                     b.sampled(1, 15);
                                     b.sent("zr", 28);  // 0.52 s
                                 },
                                 11040ms},
                      BudgetCase{"camera_position_never_told",
                                 [](MotionBudget& b) {
                                     b.sent("zs", 25);
                                     // The speed is known but the start is not, so no distance can
                                     // be worked out.
                                     b.sent("zr", 28);
                                 },
                                 CAP},
                      BudgetCase{"zero_speed",
                                 [](MotionBudget& b) {
                                     b.reported("xp", 0);
                                     // A distance of 1 at speed 0 has no finite duration.
                                     b.sent("xs", 0);
                                     b.sent("xr", 1);
                                 },
                                 CAP},
                      BudgetCase{"target_becomes_the_position",
                                 [](MotionBudget& b) {
                                     b.reported("xp", 0);
                                     b.sent("xs", 10);
                                     b.sent("xr", 100);
                                     (void)b.take_wait_bound();
                                     // Measured from 0, the position last reported, this would be
                                     // 9 s and a bound of 28 s.
                                     b.sent("xr", 90);  // 1 s from the last target
                                 },
                                 12s},
                      // 13 passes of 6 degrees at 9 (8.667 s), 6 degrees of y at 18 (0.333 s), and
                      // the way to the start: 3 degrees of x at 9 (0.333 s) against 3 of y at 18.
                      BudgetCase{"refining_scan", refining_scan, 28667ms},
                      BudgetCase{"scan_without_step",
                                 [](MotionBudget& b) {
                                     refining_scan(b);
                                     (void)b.take_wait_bound();
                                     // The ranges and speeds of the first scan still stand; a step
                                     // of 0 alone leaves the number of passes undefined.
                                     b.sent("m_step_y", 0);
                                     b.sent("m_scan", 1);
                                 },
                                 CAP},
                      BudgetCase{"longer_than_the_cap",
                                 [](MotionBudget& b) {
                                     b.reported("xp", -25);
                                     b.sent("xs", 0.1);
                                     // 50 degrees at 0.1 take 500 s, so the bound of 1010 s is cut
                                     // to the cap.
                                     b.sent("xr", 25);
                                 },
                                 CAP}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace lv::tw
