#pragma once
// The decisions of the alignment procedure, apart from the hardware: whether the table must be
// located first, whether the stone is within the gimbal's reach and where the refining scan
// runs, how a scan's frames pair with the controller's samples and where its target lies, and
// which sample of the autofocus sweep was the sharpest.

#include <cstddef>
#include <cstdint>
#include <map>
#include <opencv2/core/mat.hpp>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "lv/tw/position_stream.hpp"

namespace lv::tw {

// A start and an end, in degrees or millimetres.
using AxisRange = std::pair<double, double>;

// The gimbal's x reach, and where the refining scan keeps y.
inline constexpr AxisRange GIMBAL_X_REACH{-25, 25};
inline constexpr AxisRange REFINING_Y_LIMITS{-20, 20};

// How far around the starting angles the refining scan looks: wider around the angles read
// from the controller than around located ones.
struct Margins {
    double x;
    double y;
};
inline constexpr Margins READ_MARGINS{3, 3};
inline constexpr Margins LOCATED_MARGINS{2.5, 2};

// The stone's table in the user image: the largest blob above 90 grey, its area in pixels and
// its mean grey level.
struct TableView {
    bool found = false;
    double area = 0;
    double average = 0;
};
TableView view_table(const cv::Mat& user_image);

// True unless the image shows a large, bright table: at least 50000 pixels at a mean of at
// least 80.
bool needs_locating(const TableView& table);

// The message that tells the user which way to turn the piece when x, widened by its margin,
// leaves the gimbal's reach; none when it stays within.
std::optional<std::string> out_of_reach_message(double x, double x_margin);

struct ScanRanges {
    AxisRange x;
    AxisRange y;
};
// x and y widened by their margins, x kept within the reach and y within the refining limits.
ScanRanges refining_ranges(double x, double y, const Margins& margins);

// Each sample index of a scan with its x position followed by its y positions.
using SampleTable = std::map<int, std::vector<double>>;
// For each x sample, entry[index] := [x] (a later sample of an index replaces the entry); then
// each y sample appends its position to its index's entry. Throws std::runtime_error for a y
// sample whose index has no x sample.
SampleTable sample_table(std::span<const PositionSample> x_samples,
                         std::span<const PositionSample> y_samples);

// Why the frames of a pass cannot be paired with its samples: none came, their numbers leave
// a gap, or (when `sample_count` is given) there are not as many as the controller took
// samples, one per trigger. None when they can.
std::optional<std::string> frame_numbers_problem(std::span<const std::uint64_t> frame_numbers,
                                                 std::optional<std::size_t> sample_count);

// The colours that steer a scan: with `move_to_max`, the colour of a frame whose area is less
// than half the scan's largest is taken as 0. Throws std::runtime_error when the largest area
// is not above 0 (no frame showed the stone).
std::vector<double> scan_colours(std::span<const std::int64_t> colours,
                                 std::span<const double> areas, bool move_to_max);

// A frame of a scan that could be paired with two samples: between its own sample and the
// next frame's.
struct PairedFrame {
    double x;
    double y;
    int frame;  // its number relative to the scan's first frame: its sample index
    double colour;
};
// The frames whose own sample and the next frame's (its own for the last frame) both hold an
// x and a y position, at the mean of the two, in frame order.
std::vector<PairedFrame> pair_frames(std::span<const std::uint64_t> frame_numbers,
                                     std::span<const double> colours, const SampleTable& table);

// Where a scan moves the gimbal: with `move_to_max`, the sample of the brightest frame (the
// first of equals); otherwise the mean of the frames' positions weighted by their colour over
// the highest. Throws std::runtime_error without a frame, or when the highest colour or the
// weights' sum is not above 0.
std::pair<double, double> scan_target(std::span<const PairedFrame> frames, const SampleTable& table,
                                      bool move_to_max);

// The sharpest frame of an autofocus sweep, by position in the sweep (from 0).
struct SharpestFrame {
    double threshold;  // the larger of half the highest all-point value and `low`
    std::vector<std::size_t> candidates;  // positions whose all-point value reaches it
    std::size_t position;  // the candidates' mean weighted by their squared all-point value,
                           // truncated; the highest Laplacian value's without a candidate
};
// Throws std::runtime_error without a frame, when the weights' sum is not above 0, or, without a
// candidate, when no Laplacian value is above 0 (no frame was measured).
SharpestFrame sharpest_frame(std::span<const double> all_points, std::span<const double> laplacian,
                             double low_threshold);

// The position of the highest of the values that are numbers (the first of equals); none when
// none is.
std::optional<std::size_t> position_of_highest(std::span<const double> values);

// The sample the camera returns to for the sharpest frame's `ipos`: the one before it, the
// first when ipos is 0 or less. None when ipos is past the samples.
std::optional<std::size_t> focus_sample(long long ipos, std::size_t sample_count);

}  // namespace lv::tw
