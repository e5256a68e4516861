// The simulated motion controller's mechanics on their own: axes moving at their speeds
// within their reach, and the samples a move and a matrix scan produce.
#include "sim/motion_axes.hpp"

#include <gtest/gtest.h>

#include <set>

namespace sim::motion {
namespace {

// At one unit per second an axis moves exactly as far in a step as the step lasts in seconds.
const PerAxis<double> UNIT_SPEEDS{1, 1, 1};

// Every sample of the motion until it ends (or a bound far beyond the expected count).
std::vector<Sample> run(Motion motion, Axes& axes, const PerAxis<double>& speeds, double seconds) {
    // The motion is taken by value, so the caller's copy does not advance, while the axes are
    // shared and keep the position they reach.
    std::vector<Sample> samples;
    for (int step = 0; step < 100000 && !motion.finished(); ++step) {
        // A step without a sample, such as the approach to a scan's corner, is passed over. No
        // axis stalls here.
        if (auto sample = motion.next(axes, speeds, seconds, std::nullopt))
            samples.push_back(*sample);
    }
    return samples;
}

TEST(MotionAxes, AxesMoveAtTheirSpeedsWithinTheirReach) {
    Axes axes({.x = 40, .y = -30, .z = -1});  // the start is clamped too
    // Positions and targets are both held within the reach: here x stops at 25, y at -25 and 25, z
    // at 0 and 40.
    EXPECT_EQ(axes.positions(), (Positions{25, -25, 0}));
    axes.aim(Axis::x, 0);
    axes.aim(Axis::y, 26);
    axes.aim(Axis::z, 50);
    EXPECT_EQ(axes.targets(), (Positions{0, 25, 40}));

    // In half a second x goes from 25 to 20 and y from -25 to -15. The zero speed of z is raised
    // to SLOWEST_SPEED, so an axis with a target still creeps towards it.
    axes.advance({.x = -10, .y = 20, .z = 0}, 0.5, std::nullopt);  // a speed's sign means nothing
    EXPECT_EQ(axes.positions(), (Positions{20, -15, SLOWEST_SPEED * 0.5}));
    axes.advance({.x = 10, .y = 20, .z = 100}, 1, Axis::y);  // y stalls
    EXPECT_EQ(axes.positions(), (Positions{10, -15, 40}));   // z stops at its target
    EXPECT_FALSE(axes.at_targets());

    // Halting makes the current positions the targets, so y counts as arrived at -15 although it
    // was sent to 25.
    axes.halt();
    EXPECT_TRUE(axes.at_targets());
    EXPECT_EQ(axes.targets(), (Positions{10, -15, 40}));
}

TEST(MotionAxes, AMoveIsSampledFromItsStartToItsLastSampleAtTheTarget) {
    Axes axes({.z = 20});
    const auto samples = run(Motion::move({.z = 21}), axes, UNIT_SPEEDS, 0.25);
    // One unit at 0.25 a step takes four steps, and the starting position is sampled too, which
    // makes five.
    ASSERT_EQ(samples.size(), 5u);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        EXPECT_EQ(samples[i].index, i);
        EXPECT_DOUBLE_EQ(samples[i].positions.z, 20 + 0.25 * static_cast<double>(i));
        // Only the last sample says that motion has ended, so a reader of the stream can rely on
        // it as the end mark.
        EXPECT_EQ(samples[i].moving, i + 1 < samples.size());
    }

    // Already there: one sample, the last.
    const auto still = run(Motion::move({.z = 21}), axes, UNIT_SPEEDS, 0.25);
    ASSERT_EQ(still.size(), 1u);
    EXPECT_FALSE(still[0].moving);
}

TEST(MotionAxes, WhatAMoveStreamsAndTriggers) {
    const auto camera = Motion::move({.z = 5});
    // Only the axes given a target take part, so a move of z alone streams z alone.
    EXPECT_EQ(camera.streamed(), std::vector{Axis::z});
    EXPECT_TRUE(camera.triggers());
    EXPECT_TRUE(camera.moves(Axis::z));
    // One gimbal axis streams both of the gimbal's motors.
    const auto gimbal = Motion::move({.y = 5});
    EXPECT_EQ(gimbal.streamed(), (std::vector{Axis::x, Axis::y}));
    EXPECT_FALSE(gimbal.triggers());
    EXPECT_FALSE(gimbal.moves(Axis::z));
    // A scan triggers the camera although z stays still, so triggering does not depend on z
    // moving.
    EXPECT_TRUE(Motion::matrix_scan({}).triggers());
    EXPECT_FALSE(Motion::matrix_scan({}).moves(Axis::z));
}

TEST(MotionAxes, AMatrixScanReachesItsCornerUnsampledThenSamplesEveryPassAndStep) {
    // Starts away from the corner at (-1, -1), so the approach takes several steps that must yield
    // no samples.
    Axes axes({.x = 3, .y = 3, .z = 20});
    Motion scan =
        Motion::matrix_scan({.start_x = -1, .end_x = 1, .start_y = -1, .end_y = 1, .step_y = 1});
    EXPECT_FALSE(scan.next(axes, UNIT_SPEEDS, 0.5, std::nullopt));  // at the start
    EXPECT_FALSE(scan.next(axes, UNIT_SPEEDS, 0.5, std::nullopt));  // on the way to the corner
    std::vector<Sample> samples;
    // The remaining approach steps return nothing and are skipped; sampling begins at the corner
    // itself.
    while (!scan.finished()) {
        if (auto sample = scan.next(axes, UNIT_SPEEDS, 0.5, std::nullopt))
            samples.push_back(*sample);
    }
    std::vector<std::pair<double, double>> path;
    for (const auto& sample : samples) path.emplace_back(sample.positions.x, sample.positions.y);
    // Passes alternate in direction; y steps between them.
    const std::vector<std::pair<double, double>> expected{
        {-1, -1}, {-0.5, -1}, {0, -1}, {0.5, -1}, {1, -1}, {1, -0.5},
        {1, 0},   {0.5, 0},   {0, 0},  {-0.5, 0}, {-1, 0}, {-1, 0.5},
        {-1, 1},  {-0.5, 1},  {0, 1},  {0.5, 1},  {1, 1}};
    // Three passes of five samples, plus one sample halfway through each of the two y steps, make
    // 17.
    EXPECT_EQ(path, expected);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        EXPECT_EQ(samples[i].index, i);
        EXPECT_EQ(samples[i].moving, i + 1 < samples.size());
    }
}

TEST(MotionAxes, AMatrixScanMakesAPassForEveryWholeStepOfItsYRange) {
    // The number of passes is the count of whole steps in the range plus one: 0 to 5 by 2 holds
    // two steps and gives 0, 2 and 4, never reaching 5. The sign of the step is ignored, since the
    // direction follows from start and end. A step of 0 or an empty range gives one pass.
    const struct {
        ScanRange range;
        std::vector<double> passes_at;
    } cases[] = {
        {{.start_x = 0, .end_x = 1, .start_y = -15, .end_y = 15, .step_y = 2},
         {-15, -13, -11, -9, -7, -5, -3, -1, 1, 3, 5, 7, 9, 11, 13, 15}},
        {{.start_x = 0, .end_x = 1, .start_y = 16, .end_y = 20, .step_y = 0.5},
         {16, 16.5, 17, 17.5, 18, 18.5, 19, 19.5, 20}},
        {{.start_x = 0, .end_x = 1, .start_y = 0, .end_y = 5, .step_y = 2}, {0, 2, 4}},
        {{.start_x = 0, .end_x = 1, .start_y = 2, .end_y = -2, .step_y = 2}, {2, 0, -2}},
        {{.start_x = 0, .end_x = 1, .start_y = 2, .end_y = -2, .step_y = -2}, {2, 0, -2}},
        {{.start_x = 0, .end_x = 1, .start_y = 1, .end_y = 9, .step_y = 0}, {1}},
        {{.start_x = 0, .end_x = 1, .start_y = 1, .end_y = 1, .step_y = 1}, {1}},
    };
    for (const auto& [range, passes_at] : cases) {
        SCOPED_TRACE(::testing::Message()
                     << range.start_y << ".." << range.end_y << " by " << range.step_y);
        Axes axes({});
        std::vector<double> levels;  // the y of every sample at the end of a pass
        // At speed 100 with steps of one second each leg is done in a single step, so samples fall
        // on the ends of passes and none in between.
        for (const auto& sample : run(Motion::matrix_scan(range), axes, {100, 100, 1}, 1)) {
            // Exact comparison works because an axis lands on its target rather than near it.
            if (sample.positions.x == range.end_x || sample.positions.x == range.start_x) {
                // Both ends of a pass share one y, so a repeat of the last level is not recorded
                // again.
                if (levels.empty() || levels.back() != sample.positions.y)
                    levels.push_back(sample.positions.y);
            }
        }
        EXPECT_EQ(levels, passes_at);
    }

    Axes axes({});
    // A range of 50 at steps of 1e-6 would ask for some 50 million passes, so the scan has to cap
    // them.
    const auto samples =
        run(Motion::matrix_scan(
                {.start_x = 0, .end_x = 1, .start_y = -25, .end_y = 25, .step_y = 1e-6}),
            axes, {100, 100, 1}, 1);
    std::set<double> levels;
    for (const auto& sample : samples) levels.insert(sample.positions.y);
    // Each pass has its own y, so the number of distinct levels is the number of passes made.
    EXPECT_EQ(levels.size(), MAX_SCAN_PASSES);
}

TEST(MotionAxes, AStalledAxisNeverEndsItsMotion) {
    Axes axes({});
    Motion move = Motion::move({.x = 1, .y = 1});
    // One unit takes two steps of 0.5, so 100 steps are far more than an unhindered move needs.
    for (int step = 0; step < 100; ++step) {
        const auto sample = move.next(axes, UNIT_SPEEDS, 0.5, Axis::y);
        // Samples keep coming, marked as moving, long after x has arrived, because the stalled y
        // holds the move open.
        ASSERT_TRUE(sample);
        EXPECT_TRUE(sample->moving);
    }
    // The stall holds only y at 0; x still completes its part.
    EXPECT_EQ(axes.positions(), (Positions{1, 0, 0}));
    EXPECT_FALSE(move.finished());
}

}  // namespace
}  // namespace sim::motion
