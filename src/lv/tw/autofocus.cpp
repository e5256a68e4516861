// The autofocus sweep: the controller drives the camera along its travel, one frame per
// sample; the focus worker measures how sharp each frame's outline is, and the camera returns
// to the sample where it was sharpest.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <limits>
#include <set>
#include <stdexcept>

#include "lv/tw/align_frames.hpp"
#include "lv/tw/alignment.hpp"
#include "lv/tw/alignment_output.hpp"
#include "lv/tw/alignment_support.hpp"
#include "lv/tw/plots.hpp"
#include "lv/tw/replies.hpp"
#include "nvhw/describe.hpp"

namespace lv::tw {
namespace {

// The z speed sent just before the camera returns, so that the return does not depend on the speed
// chosen for the sweep.
constexpr double RETURN_SPEED = 50;

// The plot is a by-product: a std::exception while writing it becomes a warning, and the sweep
// goes on to the return move.
void plot_sweep(const AlignmentContext& context, const std::vector<double>& selected,
                const std::vector<double>& all_points) {
    try {
        plot_autofocus(alignment_output_path("autofocus.png"), selected, all_points);
    } catch (const std::exception& error) {
        alignment::logger(context).warning("Unable to plot the autofocus: {}",
                                           nvhw::describe(error));
    }
}

std::string position_text(const std::optional<std::size_t>& position) {
    return position ? std::to_string(*position) : "none";
}

}  // namespace

void autofocus(AlignmentContext& context, const AutofocusParams& params) {
    const auto& log = alignment::logger(context);
    ArduinoCOM& arduino = context.arduino;
    AnalysisQueues& queues = context.queues;
    const auto [low_threshold, high_threshold] = params.sharpness_thresholds;

    // Leftovers of an earlier run go first. The results are later taken by count, so one stale
    // entry would shift the sharpness values onto the wrong frames.
    queues.focus_images->drain();
    queues.sharpness_gradient->drain();
    queues.sharpness_laplacian->drain();
    queues.area->drain();
    // The start position is commanded before params.speed is set, so the sweep's own speed applies
    // from there on.
    arduino.move_camera(params.z_range.first);
    alignment::set_camera_speed(context, params.speed);

    std::vector<std::uint64_t> frame_numbers;
    std::vector<PositionSample> samples;
    {
        // The acquisition opens before the move so that its frames cover the travel, and finish()
        // gives their numbers. The braces end it before the results are awaited.
        AlignmentAcquisition acquisition(context.camera, queues.focus_images, std::nullopt);
        samples = arduino.move_camera(params.z_range.second)[CAMERA_MOTOR];
        frame_numbers = acquisition.finish();
    }

    // Both sharpness queues are asked for one result per frame, so entry i of gradients and entry
    // i of laplacian belong together.
    const std::size_t n = frame_numbers.size();
    const auto gradients =
        alignment::take_results(context, *queues.sharpness_gradient, n, "gradient sharpness");
    const auto laplacian =
        alignment::take_results(context, *queues.sharpness_laplacian, n, "Laplacian sharpness");
    // The set counts distinct indices: samples 4, 5, 5, 6 count as 3.
    std::set<int> sampled;
    for (const auto& sample : samples) sampled.insert(sample.index);
    if (const auto problem = frame_numbers_problem(frame_numbers, sampled.size())) {
        alignment::frames_missing(context, "Autofocus: " + *problem);
    }
    std::vector<double> selected, all_points;
    for (const auto& gradient : gradients) {
        selected.push_back(gradient.selected);
        all_points.push_back(gradient.all);
    }

    const auto sharpest_selected = position_of_highest(selected);
    const double highest_selected =
        sharpest_selected ? selected[*sharpest_selected] : std::numeric_limits<double>::quiet_NaN();
    // Written as a negation so that the NaN used when there is no highest value is logged too. The
    // selected values do not choose the focus: they serve the logs and the plot.
    if (!(highest_selected > high_threshold)) {
        log.info("No sharp point above high threshold. Max: {}.", highest_selected);
    }
    const SharpestFrame sharpest = sharpest_frame(all_points, laplacian, low_threshold);

    std::vector<double> positions;
    for (const auto& sample : samples) positions.push_back(sample.position);
    // Signed arithmetic, as the frame numbers are unsigned and the difference may fall below zero:
    // position 12 with first frame 2 gives 10, position 1 with first frame 3 gives -2.
    const long long ipos =
        static_cast<long long>(sharpest.position) - static_cast<long long>(frame_numbers.front());
    log.debug("Focus samples: {}", positions);
    log.debug("Focus sharpness: selected {}, all points {}, Laplacian {}", selected, all_points,
              laplacian);
    log.debug("isharp: {}", sharpest.position);
    log.info("ipos: {}", ipos);
    // Without a sample for ipos this throws before the return move, so the camera is not sent
    // anywhere.
    const auto returned_to = focus_sample(ipos, positions.size());
    if (!returned_to) {
        throw std::runtime_error(fmt::format(
            "The sharpest frame's ipos {} is past the sweep's {} samples", ipos, positions.size()));
    }
    if (ipos >= 0) log.debug("Sample position at ipos: {}", positions[ipos]);
    log.info("sharpness gradient max pos: {}", position_text(sharpest_selected));
    log.info("sharpness laplacian max pos: {}", position_text(position_of_highest(laplacian)));
    plot_sweep(context, selected, all_points);

    const double best_focus = positions[*returned_to];
    arduino.send_packet({{"zs", RETURN_SPEED}});
    arduino.move_camera(best_focus);
    alignment::wait_for_camera_to_stop(context);
    log.debug("Tarnwick: best focus position: {}", best_focus);
}

}  // namespace lv::tw
