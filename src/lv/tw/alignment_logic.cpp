/*
 * Works out the alignment's decisions from plain values, with no state kept between calls. For a
 * scan, sample_table indexes the controller's positions, scan_colours prepares the brightness
 * values, pair_frames joins the two by frame number, and scan_target reduces the pairs to one
 * position. It must be given the same table that pair_frames filtered, because it looks the
 * brightest frame up there again. For a sweep, sharpest_frame picks a position and focus_sample
 * turns a position into a sample index. Data that allows no answer throws, while the optional
 * results leave the reaction to the caller.
 */
#include "lv/tw/alignment_logic.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <set>
#include <stdexcept>

#include "lv/contours.hpp"
#include "lv/tw/image_measures.hpp"

namespace lv::tw {
namespace {

constexpr double TABLE_THRESHOLD = 90;
constexpr double LARGE_TABLE_AREA = 50000;
constexpr double BRIGHT_TABLE_AVERAGE = 80;
constexpr double SMALL_AREA_FRACTION = 0.5;

}  // namespace

TableView view_table(const cv::Mat& user_image) {
    const auto contour = get_largest_cnt(user_image, TABLE_THRESHOLD);
    if (!contour) return {};
    const double area = cv::contourArea(*contour);
    const double colour = static_cast<double>(get_table_color(user_image, *contour));
    // The colour is divided by the contour's area to give the mean: 5400000 over 60000 pixels is
    // 90. A degenerate contour can have area 0, and its average is then set to 0 instead of
    // dividing.
    return {.found = true, .area = area, .average = area > 0 ? colour / area : 0};
}

bool needs_locating(const TableView& table) {
    // Failing one test is enough. The limits themselves pass: an area of exactly 50000 with an
    // average of exactly 80 needs no locating.
    return !table.found || table.area < LARGE_TABLE_AREA || table.average < BRIGHT_TABLE_AVERAGE;
}

std::optional<std::string> out_of_reach_message(double x, double x_margin) {
    // Touching the limit is still within reach: x = -22 with a margin of 3 gives -25 and passes.
    if (x - x_margin < GIMBAL_X_REACH.first) {
        return "Diamond out of view. Please adjust the position by rotating the jewel "
               "counter-clockwise.";
    }
    if (x + x_margin > GIMBAL_X_REACH.second) {
        return "Diamond out of view. Please adjust the position by rotating the jewel clockwise.";
    }
    return std::nullopt;
}

// For x = 20 and y = 18 with margins of 3, x runs from 17 to 23 and y from 15 to 20, cut at its
// limit.
ScanRanges refining_ranges(double x, double y, const Margins& margins) {
    return {.x = {std::max(x - margins.x, GIMBAL_X_REACH.first),
                  std::min(x + margins.x, GIMBAL_X_REACH.second)},
            .y = {std::max(y - margins.y, REFINING_Y_LIMITS.first),
                  std::min(y + margins.y, REFINING_Y_LIMITS.second)}};
}

SampleTable sample_table(std::span<const PositionSample> x_samples,
                         std::span<const PositionSample> y_samples) {
    SampleTable table;
    // All x samples go in before the first y sample, because assigning an entry discards whatever
    // it held.
    for (const auto& sample : x_samples) table[sample.index] = {sample.position};
    for (const auto& sample : y_samples) {
        const auto entry = table.find(sample.index);
        if (entry == table.end()) {
            throw std::runtime_error(
                fmt::format("The y sample {} of the scan has no x sample", sample.index));
        }
        // A repeated y sample makes the entry three long, and pair_frames then treats that index
        // as unusable.
        entry->second.push_back(sample.position);
    }
    return table;
}

std::optional<std::string> frame_numbers_problem(std::span<const std::uint64_t> frame_numbers,
                                                 std::optional<std::size_t> sample_count) {
    if (frame_numbers.empty()) return "No frame arrived";
    const std::uint64_t first = frame_numbers.front();
    const std::uint64_t last = frame_numbers.back();
    const std::size_t count = frame_numbers.size();
    // The numbers are unsigned, so last < first is tested before the subtraction could wrap.
    // Frames 7 to 10 give 10 - 7 + 1 = 4 and need a count of 4.
    if (last < first || last - first + 1 != count) {
        return fmt::format("{} frames arrived, numbered {} to {}: frames are missing", count, first,
                           last);
    }
    if (sample_count && count != *sample_count) {
        return fmt::format("{} frames arrived for {} samples: triggers were missed", count,
                           *sample_count);
    }
    return std::nullopt;
}

std::vector<double> scan_colours(std::span<const std::int64_t> colours,
                                 std::span<const double> areas, bool move_to_max) {
    const double largest = areas.empty() ? 0 : *std::ranges::max_element(areas);
    // Written as a negation so that a NaN is refused too; past this point the division by largest
    // is well defined.
    if (!(largest > 0)) {
        throw std::runtime_error(
            fmt::format("No frame of the scan showed the stone (largest area {})", largest));
    }
    std::vector<double> steering;
    for (std::size_t i = 0; i < colours.size(); ++i) {
        // With a largest area of 1000, a frame of 499 is small and one of 500 is not. A colour
        // without a matching area is never counted as small.
        const bool small = i < areas.size() && areas[i] / largest < SMALL_AREA_FRACTION;
        steering.push_back(move_to_max && small ? 0.0 : static_cast<double>(colours[i]));
    }
    return steering;
}

std::vector<PairedFrame> pair_frames(std::span<const std::uint64_t> frame_numbers,
                                     std::span<const double> colours, const SampleTable& table) {
    // Exactly two values means one x and one y; an index with a missing or repeated y gives null
    // and its frames are skipped.
    const auto positions = [&](int index) -> const std::vector<double>* {
        const auto entry = table.find(index);
        return entry != table.end() && entry->second.size() == 2 ? &entry->second : nullptr;
    };
    std::vector<PairedFrame> paired;
    const std::size_t count = std::min(frame_numbers.size(), colours.size());
    for (std::size_t i = 0; i < count; ++i) {
        // Samples are indexed from the start of the scan, so numbers are taken relative to the
        // first frame: 103 after a first of 100 is sample 3.
        const int own = static_cast<int>(frame_numbers[i] - frame_numbers.front());
        // The last frame has no successor and is paired with itself, which makes the mean below
        // its own position.
        const int next =
            i + 1 < count ? static_cast<int>(frame_numbers[i + 1] - frame_numbers.front()) : own;
        const auto* at = positions(own);
        const auto* then = positions(next);
        if (at == nullptr || then == nullptr) continue;
        paired.push_back(
            {((*at)[0] + (*then)[0]) / 2, ((*at)[1] + (*then)[1]) / 2, own, colours[i]});
    }
    return paired;
}

std::pair<double, double> scan_target(std::span<const PairedFrame> frames, const SampleTable& table,
                                      bool move_to_max) {
    // Has to come before max_element, whose result on an empty range must not be dereferenced.
    if (frames.empty()) throw std::runtime_error("No frame of the scan could be paired");
    const auto brightest = std::ranges::max_element(
        frames, [](const PairedFrame& a, const PairedFrame& b) { return a.colour < b.colour; });
    const double highest = brightest->colour;
    if (!(highest > 0)) {
        throw std::runtime_error(
            fmt::format("No table was seen in the scan (highest colour {})", highest));
    }
    if (move_to_max) {
        // Uses the frame's own sample, not the midpoint stored in the pair. The lookup succeeds
        // because pair_frames kept only frames whose entry holds both positions.
        const auto& own = table.at(brightest->frame);
        return {own[0], own[1]};
    }
    double weights = 0, x = 0, y = 0;
    for (const auto& frame : frames) {
        // Colours 100 and 50 at x = 2 and x = 5 weigh 1 and 0.5, giving (2 + 2.5) / 1.5 = 3.
        const double weight = frame.colour / highest;
        weights += weight;
        x += weight * frame.x;
        y += weight * frame.y;
    }
    if (!(weights > 0)) {
        throw std::runtime_error(fmt::format("The scan's weights sum to {}", weights));
    }
    return {x / weights, y / weights};
}

std::optional<std::size_t> position_of_highest(std::span<const double> values) {
    std::optional<std::size_t> found;
    for (std::size_t i = 0; i < values.size(); ++i) {
        // A NaN taken as the first value would stay, since no comparison with it is true.
        if (std::isnan(values[i])) continue;
        if (!found || values[i] > values[*found]) found = i;
    }
    return found;
}

SharpestFrame sharpest_frame(std::span<const double> all_points, std::span<const double> laplacian,
                             double low_threshold) {
    const auto highest = position_of_highest(all_points);
    if (!highest) throw std::runtime_error("No frame of the sweep was measured");
    // A highest value of 50 with a low threshold of 10 gives 25; a highest of 12 gives 10, because
    // half of it is only 6.
    SharpestFrame sharpest{.threshold = std::max(all_points[*highest] / 2, low_threshold),
                           .candidates = {},
                           .position = 0};
    double weights = 0, weighted = 0;
    for (std::size_t i = 0; i < all_points.size(); ++i) {
        if (!(all_points[i] >= sharpest.threshold)) continue;
        sharpest.candidates.push_back(i);
        // Squaring pulls the mean towards the sharper frames: values 30 and 40 at positions 4 and
        // 5 weigh 900 and 1600, giving 4.64, truncated to 4.
        const double weight = all_points[i] * all_points[i];
        weights += weight;
        weighted += weight * static_cast<double>(i);
    }
    // With a positive low threshold this happens when even the highest value lies below it; the
    // Laplacian values then decide alone.
    if (sharpest.candidates.empty()) {
        const auto laplacian_highest = position_of_highest(laplacian);
        if (!laplacian_highest || !(laplacian[*laplacian_highest] > 0)) {
            throw std::runtime_error("No frame of the sweep shows an edge");
        }
        sharpest.position = *laplacian_highest;
        return sharpest;
    }
    if (!(weights > 0)) {
        throw std::runtime_error(fmt::format("The sweep's weights sum to {}", weights));
    }
    sharpest.position = static_cast<std::size_t>(std::trunc(weighted / weights));
    return sharpest;
}

std::optional<std::size_t> focus_sample(long long ipos, std::size_t sample_count) {
    // The count is cast to signed so that a negative ipos compares as negative. Of 10 samples,
    // ipos 5 gives 4, ipos 0 gives 0 and ipos 10 gives none.
    if (ipos >= static_cast<long long>(sample_count) || sample_count == 0) return std::nullopt;
    return ipos <= 0 ? 0 : static_cast<std::size_t>(ipos - 1);
}

}  // namespace lv::tw
