// The alignment's decisions on their own: the locating decision, the reach and the refining
// ranges, the pairing of a scan's frames with its samples and its target, and the sharpest
// frame of the autofocus sweep.

#include "lv/tw/alignment_logic.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace lv::tw {
namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
// The two messages are compared whole. This one is expected when x plus its margin passes 25, the
// next when x minus its margin passes -25.
const std::string CLOCKWISE =
    "Diamond out of view. Please adjust the position by rotating the jewel clockwise.";
const std::string COUNTER_CLOCKWISE =
    "Diamond out of view. Please adjust the position by rotating the jewel counter-clockwise.";

// Both limits are inclusive and both must hold: an area of 50000 with an average of 80 skips the
// pass, while 49999.5 or 79.99 alone is enough to bring it back.
TEST(LocatingDecision, OnlyALargeBrightTableSkipsTheLocatingPass) {
    struct Case {
        TableView table;
        bool locate;
    };
    for (const auto& c : std::vector<Case>{
             {{.found = true, .area = 50000, .average = 80}, false},
             {{.found = true, .area = 49999.5, .average = 80}, true},
             {{.found = true, .area = 50000, .average = 79.99}, true},
             {{.found = true, .area = 120000, .average = 230}, false},
             {{.found = false, .area = 0, .average = 0}, true},
         }) {
        EXPECT_EQ(needs_locating(c.table), c.locate)
            << "area " << c.table.area << ", average " << c.table.average;
    }
}

// The small disc is the brighter of the two, 250 against 200, but covers about 2800 pixels against
// about 61600. A choice by brightness instead of area would return the reflection.
TEST(LocatingDecision, TheTableIsTheLargestBlobAbove90WithItsMeanGrey) {
    cv::Mat image(1000, 800, CV_8UC1, cv::Scalar(20));
    cv::circle(image, {400, 500}, 140, cv::Scalar(200), cv::FILLED);
    cv::circle(image, {100, 100}, 30, cv::Scalar(250), cv::FILLED);  // a smaller reflection
    const TableView table = view_table(image);
    EXPECT_TRUE(table.found);
    // The tolerance of one percent allows for a circle drawn in whole pixels, whose contour does
    // not enclose exactly the ideal area.
    EXPECT_NEAR(table.area, M_PI * 140 * 140, 0.01 * M_PI * 140 * 140);
    EXPECT_NEAR(table.average, 200, 4) << "the grey sum over the contour's own area";

    // A uniform 90 shows that the threshold is strict: a pixel must exceed it to belong to a blob.
    // With no blob the average is 0, not a division by an area of 0.
    const TableView none = view_table(cv::Mat(1000, 800, CV_8UC1, cv::Scalar(90)));
    EXPECT_FALSE(none.found);
    EXPECT_EQ(none.area, 0);
    EXPECT_EQ(none.average, 0);
}

TEST(Reach, AnAngleWhoseMarginLeavesTheReachTellsWhichWayToTurn) {
    struct Case {
        double x;
        Margins margins;
        std::optional<std::string> message;
    };
    // The same angle can pass or fail by its margin, which is 3 degrees for an angle read and 2.5
    // for one located. For -22 even the wider margin ends exactly on -25, which still counts as
    // within, whereas -22.5 - 3 = -25.5 does not.
    for (const auto& c : std::vector<Case>{
             {23.5, READ_MARGINS, CLOCKWISE},            // read from the controller: 23.5 + 3 > 25
             {22, READ_MARGINS, std::nullopt},           // 25 exactly is within
             {-23, LOCATED_MARGINS, COUNTER_CLOCKWISE},  // located: -23 - 2.5 < -25
             {-22, LOCATED_MARGINS, std::nullopt},
             {-22, READ_MARGINS, std::nullopt},
             {-22.5, READ_MARGINS, COUNTER_CLOCKWISE},
             {0, READ_MARGINS, std::nullopt},
         }) {
        EXPECT_EQ(out_of_reach_message(c.x, c.margins.x), c.message) << "x " << c.x;
    }
}

TEST(Reach, TheRefiningScanCoversTheMarginsWithinTheReachAndTheYLimits) {
    struct Case {
        double x, y;
        Margins margins;
        ScanRanges ranges;
    };
    // A range is clipped, not shifted, at a limit, so it loses width on that side. For y 19 the
    // upper end would be 22 and becomes 20 while the lower stays 16; for x 23 and y -18.5, 26
    // becomes 25 and -21.5 becomes -20. The numbers are multiples of 0.5, exact in binary, so the
    // ranges can be compared with plain equality.
    for (const auto& c : std::vector<Case>{
             {-22, 0, LOCATED_MARGINS, {{-24.5, -19.5}, {-2, 2}}},
             {0, 19, READ_MARGINS, {{-3, 3}, {16, 20}}},
             {23, -18.5, READ_MARGINS, {{20, 25}, {-20, -15.5}}},
             {6.5, -4, READ_MARGINS, {{3.5, 9.5}, {-7, -1}}},
         }) {
        const auto ranges = refining_ranges(c.x, c.y, c.margins);
        EXPECT_EQ(ranges.x, c.ranges.x) << "x " << c.x << ", y " << c.y;
        EXPECT_EQ(ranges.y, c.ranges.y) << "x " << c.x << ", y " << c.y;
    }
}

// The first number of a sample is its index. Index 1 has two x values and the later, 2.5, replaces
// 2.0, whereas both y values of index 2 are kept in order. A row's x therefore stays at the front
// and its first y right behind it.
TEST(SampleTable, EachIndexHoldsItsLastXThenItsYs) {
    const std::vector<PositionSample> x{{0, 1.0, 1}, {1, 2.0, 1}, {1, 2.5, 1}, {2, 3.0, 0}};
    const std::vector<PositionSample> y{{0, 5.0, 1}, {1, 6.0, 1}, {2, 7.0, 0}, {2, 7.5, 0}};
    EXPECT_EQ(sample_table(x, y),
              (SampleTable{{0, {1.0, 5.0}}, {1, {2.5, 6.0}}, {2, {3.0, 7.0, 7.5}}}));
    // A y at index 3, for which there is no x, must throw: put in a row of its own, it would sit
    // where the x belongs.
    EXPECT_THROW(sample_table(x, std::vector<PositionSample>{{3, 1.0, 0}}), std::runtime_error);
}

TEST(FrameNumbers, AGapNoFrameOrAMissedTriggerIsAProblem) {
    struct Case {
        std::vector<std::uint64_t> numbers;
        std::optional<std::size_t> samples;
        bool problem;
    };
    // Two separate checks are at work. Numbers 7, 8, 10 match a count of 3 samples and still fail
    // for the gap, while 0, 1, 2 have no gap and fail against 4 samples. Without a sample count
    // the numbers are judged on their own, and an empty list or a falling one is then a problem
    // too.
    for (const auto& c : std::vector<Case>{
             {{7, 8, 10}, std::nullopt, true},  // one frame lost in transfer
             {{7, 8, 10}, 3, true},
             {{7, 8, 9}, 3, false},  // relative numbers 0, 1, 2
             {{0, 1, 2}, 4, true},   // a trigger the camera missed: every pairing would shift
             {{0, 1, 2, 3}, std::nullopt, false},
             {{}, std::nullopt, true},
             {{5, 4}, std::nullopt, true},
         }) {
        EXPECT_EQ(frame_numbers_problem(c.numbers, c.samples).has_value(), c.problem)
            << ::testing::PrintToString(c.numbers);
    }
}

// Half the largest area, 100, is 50: the frame of area 40 loses its colour and the one of 60 keeps
// it. The failed frame, -1 in both lists, becomes 0 as well. Without the move to the maximum the
// colours pass through unchanged, the -1 included.
TEST(ScanColours, WhenMovingToTheMaximumASmallAreaCountsAsNoColour) {
    const std::vector<std::int64_t> colours{5000, 9000, 7000, -1};
    const std::vector<double> areas{100, 40, 60, -1};
    // 9000 is the brightest table, but its area is under half the largest: the brightest frame
    // to go to is then the one of 7000.
    EXPECT_EQ(scan_colours(colours, areas, true), (std::vector<double>{5000, 0, 7000, 0}));
    EXPECT_EQ(scan_colours(colours, areas, false), (std::vector<double>{5000, 9000, 7000, -1}));
}

TEST(ScanColours, AScanWhoseLargestAreaIsNotAbove0FailsInsteadOfDividing) {
    const std::vector<std::int64_t> colours{-1, -1};
    for (const auto& areas : {std::vector<double>{-1, -1}, std::vector<double>{0, 0}}) {
        EXPECT_THROW(scan_colours(colours, areas, true), std::runtime_error);
    }
    // An empty scan has no largest area, so it fails even when the colours would not be filtered.
    EXPECT_THROW(scan_colours(std::vector<std::int64_t>{}, std::vector<double>{}, false),
                 std::runtime_error);
}

// Numbers count from the first, so 10 to 14 pair with the indexes 0 to 4. Frame 0 lands halfway
// between (0, 0) and (1, 2), at (0.5, 1). A pair keeps its own frame index and colour, so the
// frames left out do not renumber those after them.
TEST(PairFrames, EachFrameSitsBetweenItsSampleAndTheNextFramesWhenBothHoldXAndY) {
    const SampleTable table{{0, {0, 0}}, {1, {1, 2}}, {2, {2, 4}}, {3, {3}}, {4, {4, 8}}};
    const std::vector<std::uint64_t> numbers{10, 11, 12, 13, 14};
    const std::vector<double> colours{1, 2, 3, 4, 5};
    const auto paired = pair_frames(numbers, colours, table);
    ASSERT_EQ(paired.size(), 3u);  // frame 2's next and frame 3 itself lack a y
    EXPECT_EQ((std::vector{paired[0].x, paired[0].y, double(paired[0].frame), paired[0].colour}),
              (std::vector<double>{0.5, 1, 0, 1}));
    EXPECT_EQ((std::vector{paired[1].x, paired[1].y, double(paired[1].frame), paired[1].colour}),
              (std::vector<double>{1.5, 3, 1, 2}));
    // The last frame has no next one: its own sample.
    EXPECT_EQ((std::vector{paired[2].x, paired[2].y, double(paired[2].frame), paired[2].colour}),
              (std::vector<double>{4, 8, 4, 5}));
}

TEST(ScanTarget, TheBrightestFramesOwnSampleOrTheColourWeightedMean) {
    const SampleTable table{{0, {0, 0}}, {1, {1, 2}}, {2, {2, 4}}};
    const std::vector<PairedFrame> frames{{0.5, 1, 0, 10}, {1.5, 3, 1, 30}, {2, 4, 2, 30}};
    // The first of the brightest, at its own sample rather than between two.
    EXPECT_EQ(scan_target(frames, table, true), (std::pair<double, double>{1, 2}));
    // The weights 10, 30 and 30 add up to 70, so the mean is 110 / 70 = 1.57 in x and 220 / 70 =
    // 3.14 in y, taken over the paired positions and not over the samples.
    const auto mean = scan_target(frames, table, false);
    EXPECT_DOUBLE_EQ(mean.first, (0.5 * 10 + 1.5 * 30 + 2 * 30) / 70);
    EXPECT_DOUBLE_EQ(mean.second, (1 * 10 + 3 * 30 + 4 * 30) / 70.0);
}

TEST(ScanTarget, NoFrameNoBrightnessOrNoWeightFailsInsteadOfDividing) {
    const SampleTable table{{0, {0, 0}}, {1, {1, 2}}};
    for (const bool move_to_max : {true, false}) {
        EXPECT_THROW(scan_target(std::vector<PairedFrame>{}, table, move_to_max),
                     std::runtime_error);
        // With a highest colour of 0 or below there is no table to go to, so both ways of choosing
        // a target must refuse.
        for (const double highest : {0.0, -1.0}) {
            const std::vector<PairedFrame> dark{{0, 0, 0, highest}, {1, 2, 1, -1}};
            EXPECT_THROW(scan_target(dark, table, move_to_max), std::runtime_error);
        }
    }
    // Weights 1 and -1.5: a sum below 0.
    const std::vector<PairedFrame> cancelling{{0, 0, 0, 2}, {1, 2, 1, -3}};
    // The highest colour here, 2, is above 0, so this is not the dark case again: it is the sum,
    // -0.5, that cannot serve as a divisor.
    EXPECT_THROW(scan_target(cancelling, table, false), std::runtime_error);
}

TEST(SharpestFrame, CandidatesReachHalfTheHighestAllPointValueAndAtLeastTheLowThreshold) {
    // The position is the mean of the candidates' indexes weighted by the squares of their values,
    // then truncated. In the last case two equal weights give 1.5, hence 1. The Laplacian values
    // decide when there is no candidate; in the third case they are all 0 and do not matter.
    struct Case {
        std::vector<double> all_points;
        std::vector<double> laplacian;
        double threshold;
        std::vector<std::size_t> candidates;
        std::size_t position;
    };
    for (const auto& c : std::vector<Case>{
             // (2 x 225 + 3 x 144) / 369 = 2.39: truncated to 2
             {{3, 9, 15, 12, 4}, {1, 1, 1, 1, 1}, 10, {2, 3}, 2},
             // none reaches 10: the highest Laplacian value, the first of equals
             {{3, 9, 8, 2}, {1, 5, 7, 7}, 10, {}, 2},
             // half of 100 is above the low threshold: (10000 + 2 x 3600) / 13600 = 1.26
             {{40, 100, 60}, {0, 0, 0}, 50, {1, 2}, 1},
             // a failed frame among them (-1) is just not a candidate
             {{-1, 30, 30, -1}, {-1, 2, 2, -1}, 15, {1, 2}, 1},
         }) {
        const auto sharpest = sharpest_frame(c.all_points, c.laplacian, 10);
        const auto which = ::testing::PrintToString(c.all_points);
        EXPECT_EQ(sharpest.threshold, c.threshold) << which;
        EXPECT_EQ(sharpest.candidates, c.candidates) << which;
        EXPECT_EQ(sharpest.position, c.position) << which;
    }
}

TEST(SharpestFrame, ASweepWithNothingMeasuredOrNoWeightFailsInsteadOfGuessing) {
    EXPECT_THROW(sharpest_frame(std::vector<double>{}, std::vector<double>{}, 10),
                 std::runtime_error);
    const std::vector<double> failed{-1, -1, -1};
    EXPECT_THROW(sharpest_frame(failed, failed, 10), std::runtime_error);
    // A low threshold of 0 lets frames of no sharpness be candidates with no weight.
    const std::vector<double> flat{0, 0};
    // Half of the highest value is 0 and so is the threshold, so both frames qualify, but their
    // squared weights add up to 0. The usable Laplacian values do not rescue such a sweep.
    EXPECT_THROW(sharpest_frame(flat, std::vector<double>{1, 1}, 0), std::runtime_error);
}

// Comparisons with NaN are false, so a search that started from a leading NaN would never leave
// it. With no number to choose from, the answer is empty rather than position 0.
TEST(PositionOfHighest, SkipsWhatIsNoNumberAndTakesTheFirstOfEquals) {
    EXPECT_EQ(position_of_highest(std::vector<double>{NaN, 3, 5, 5}), 2u);
    EXPECT_EQ(position_of_highest(std::vector<double>{NaN, NaN}), std::nullopt);
    EXPECT_EQ(position_of_highest(std::vector<double>{}), std::nullopt);
}

// The result is ipos - 1, held at 0 from below. The upper bound applies to ipos itself: 5 of 5
// samples gives nothing, although index 4 exists. Without samples even the first one cannot be
// given.
TEST(FocusSample, TheSampleBeforeTheSharpestFramesAndTheFirstForAnIposOf0OrLess) {
    struct Case {
        long long ipos;
        std::size_t samples;
        std::optional<std::size_t> sample;
    };
    for (const auto& c : std::vector<Case>{
             {2, 5, 1},  // the sweep example: sharpest position 2, frames from 0
             {4, 5, 3},
             {1, 5, 0},
             {0, 5, 0},
             {-3, 5, 0},
             {5, 5, std::nullopt},  // past the samples
             {0, 0, std::nullopt},
         }) {
        EXPECT_EQ(focus_sample(c.ipos, c.samples), c.sample)
            << "ipos " << c.ipos << " of " << c.samples;
    }
}

}  // namespace
}  // namespace lv::tw
