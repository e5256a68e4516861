// A matrix scan: the controller sweeps the gimbal over the ranges in passes of x, one frame per
// sample; the alignment worker measures each frame's table, and the gimbal goes where the
// table looked brightest, or to the brightness-weighted centre of the table's bright region.
#include <fmt/format.h>

#include <stdexcept>
#include <string>

#include "lv/tw/align_frames.hpp"
#include "lv/tw/alignment.hpp"
#include "lv/tw/alignment_output.hpp"
#include "lv/tw/alignment_support.hpp"
#include "lv/tw/plots.hpp"
#include "lv/tw/roi_crop.hpp"
#include "nvhw/describe.hpp"

namespace lv::tw {
namespace {

// Goes out as "ys" with each scan; the x speed comes from the caller's params instead.
constexpr double SPEED_Y = 18;

// Returns a reference into MOTORS_CONFIG, so nothing is copied. A model without an entry throws
// here, before the scan has sent the controller anything.
const MotorGains& gains_of(const std::string& model_name) {
    const auto gains = MOTORS_CONFIG.find(model_name);
    if (gains == MOTORS_CONFIG.end()) {
        throw std::runtime_error("No gimbal gains for the model " + model_name);
    }
    return gains->second;
}

// The gains come first, then the speeds and ranges. MotionBudget::scan_duration looks its values
// up under these same keys, so a key renamed here alone would leave the scan's duration unknown.
PacketFields scan_parameters(const MotorGains& gains, const MatrixScanParams& params) {
    PacketFields fields = gains.fields();
    fields.insert(fields.end(), {{"xs", params.speed_x},
                                 {"ys", SPEED_Y},
                                 {"m_start_x", params.x_range.first},
                                 {"m_end_x", params.x_range.second},
                                 {"m_start_y", params.y_range.first},
                                 {"m_end_y", params.y_range.second},
                                 {"m_step_y", params.step_y}});
    return fields;
}

// Scan frames arrive binned and are turned a quarter turn before the crop, so a region of
// interest that a capture can keep may keep nothing of them; that is said before the scan.
void require_scan_frames_cropped(const AlignmentContext& context) {
    if (!context.roi) return;
    const auto width = context.camera.feature("Width").get<std::int64_t>();
    const auto height = context.camera.feature("Height").get<std::int64_t>();
    // Height is passed as the width because of the quarter turn: a 4000 x 3000 camera area is
    // checked as 3000 x 4000. The returned rectangle is dropped, since the call is made only for
    // its check of the region.
    roi_rect(cv::Size(static_cast<int>(height), static_cast<int>(width)), *context.roi);
}

void plot_scan(const AlignmentContext& context, const std::vector<PairedFrame>& frames,
               const std::string& step) {
    std::vector<ScanPoint> points;
    for (const auto& frame : frames) points.push_back({frame.x, frame.y, frame.colour});
    // The plot is only a record of the scan, so a failure to draw or write it becomes a warning
    // and the gimbal still gets its target.
    try {
        plot_matrix_scan(alignment_output_path("matrix_scan_" + step + ".png"), points, step);
    } catch (const std::exception& error) {
        alignment::logger(context).warning("Unable to plot the matrix scan {}: {}", step,
                                           nvhw::describe(error));
    }
}

}  // namespace

std::pair<double, double> matrix_scan(AlignmentContext& context, const MatrixScanParams& params) {
    const auto& log = alignment::logger(context);
    ArduinoCOM& arduino = context.arduino;
    AnalysisQueues& queues = context.queues;
    const MotorGains& gains = gains_of(context.model_name);
    require_scan_frames_cropped(context);

    const auto status = arduino.send_packet();
    log.info("{}", status ? status->dump() : "null");
    arduino.send_packet(scan_parameters(gains, params));
    // Empties all three queues before the acquisition starts. Results are later taken by count, so
    // an image or result left from earlier work would be counted as one of this scan's and shift
    // the others against their frames.
    queues.align_images->drain();
    queues.int_color->drain();
    queues.area->drain();
    // The last look for a stop before the sweep is started.
    alignment::check_stop(context);

    std::vector<std::uint64_t> frame_numbers;
    PositionStreams streams;
    {
        // The acquisition opens before the scan command, so that frames from the first samples on
        // are received. The block closes it before the results are evaluated, which is why the
        // frame numbers and streams are declared outside.
        AlignmentAcquisition acquisition(context.camera, queues.align_images, context.roi);
        arduino.send_packet({{"m_scan", 1}}, false);
        streams = arduino.read_position_stream({GIMBAL_X_MOTOR, GIMBAL_Y_MOTOR});
        arduino.send_packet();
        frame_numbers = acquisition.finish();
    }

    const std::size_t n = frame_numbers.size();
    // One colour and one area are taken for each frame number, from separate queues; equal counts
    // keep the two lists in step.
    const auto colours = alignment::take_results(context, *queues.int_color, n, "colour");
    const auto areas = alignment::take_results(context, *queues.area, n, "area");
    const auto& x_samples = streams[GIMBAL_X_MOTOR];
    const SampleTable table = sample_table(x_samples, streams[GIMBAL_Y_MOTOR]);
    // Frame numbers are what ties a measurement to a gimbal position, so they are checked against
    // the number of position samples before any pairing.
    if (const auto problem = frame_numbers_problem(frame_numbers, table.size())) {
        alignment::frames_missing(context,
                                  fmt::format("Matrix scan {}: {}", params.debug_step, *problem));
    }

    // The same move_to_max goes to scan_colours and to scan_target below; the two must agree, as
    // the target is chosen from the values prepared here.
    const auto frames =
        pair_frames(frame_numbers, scan_colours(colours, areas, params.move_to_max), table);
    plot_scan(context, frames, params.debug_step);
    log.debug("Matrix scan {}: {} colours, {} frames, {} x samples", params.debug_step,
              colours.size(), frames.size(), x_samples.size());
    const auto target = scan_target(frames, table, params.move_to_max);
    log.debug("Matrix scan {} target: x {}, y {}", params.debug_step, target.first, target.second);
    // The caller gets the commanded target, not a position read back after the move.
    arduino.move_gimbal(target.first, target.second);
    return target;
}

}  // namespace lv::tw
