// The alignment's main sequence: from the user image to the focused table.
#include "lv/tw/alignment.hpp"

#include <stdexcept>
#include <tuple>

#include "lv/tw/alignment_support.hpp"
#include "lv/tw/replies.hpp"

namespace lv::tw {
namespace {

// Finer and slower than the default scan (2 degrees, speed 35): with READ_MARGINS an unclamped y
// range spans 6 degrees, which is 12 steps of 0.5.
constexpr double REFINING_STEP_Y = 0.5;
constexpr double REFINING_SPEED_X = 9;

// One status query supplies both angles. If either is missing it throws with the whole reply in
// the text, rather than let a default angle steer the scan.
std::pair<double, double> gimbal_position(const AlignmentContext& context) {
    auto status = alignment::query_status(context, 0, "xp");
    const auto x = reply_number(status, "xp");
    const auto y = reply_number(status, "yp");
    if (!x || !y) {
        throw std::runtime_error("The controller did not report the gimbal position: " +
                                 status.dump());
    }
    return {*x, *y};
}

}  // namespace

void align(AlignmentContext& context) {
    const auto& log = alignment::logger(context);
    alignment::check_stop(context);
    context.camera.streaming_off();
    const cv::Mat user_image = context.capture_image();
    if (user_image.empty()) throw std::runtime_error("No user image was captured");
    const TableView table = view_table(user_image);
    log.debug("User image: table {}, area {}, average {}", table.found ? "found" : "not found",
              table.area, table.average);

    auto [x, y] = gimbal_position(context);
    Margins margins = READ_MARGINS;
    // Must follow the user image: this mode bins the frames and hands the trigger to the
    // controller, while view_table's area limit counts pixels of the user image.
    set_camera_to_alignment_mode(context);
    if (needs_locating(table)) {
        alignment::tell(context, LOCATING_MESSAGE);
        log.info("Tarnwick: starting coarse alignment procedure");
        std::tie(x, y) = matrix_scan(context);
        margins = LOCATED_MARGINS;
    }
    // Tested before refining_ranges, which would quietly cut the range short. An x of 22.3 fails
    // with the read margin (25.3 is past 25) but passes with the located one (24.8).
    if (const auto out_of_reach = out_of_reach_message(x, margins.x)) {
        throw TWCtrlException(*out_of_reach, ErrorCode::OUT_OF_RANGE);
    }
    const ScanRanges ranges = refining_ranges(x, y, margins);

    alignment::check_stop(context);
    alignment::tell(context, REFINING_MESSAGE);
    log.info("Starting fine alignment procedure");
    // The returned target is not needed, as matrix_scan has already moved the gimbal there.
    matrix_scan(context, {.x_range = ranges.x,
                          .y_range = ranges.y,
                          .step_y = REFINING_STEP_Y,
                          .speed_x = REFINING_SPEED_X,
                          .move_to_max = false,
                          .debug_step = "refining"});

    alignment::check_stop(context);
    alignment::tell(context, FOCUSING_MESSAGE);
    log.info("Starting autofocus procedure");
    set_camera_to_alignment_mode(context);
    autofocus(context);
}

}  // namespace lv::tw
