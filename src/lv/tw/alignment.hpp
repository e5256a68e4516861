#pragma once
// The alignment procedure of the Tarnwick instrument: it turns the stone's table to face the
// camera squarely (a coarse matrix scan to locate it when the first image shows no large,
// bright table, then a fine one around it) and brings it into focus (an autofocus sweep of
// the camera's travel). It runs on the unit's loop thread; the frames of its scans and sweeps
// go to the analysis workers, whose results it pairs with the controller's position samples.
//
// Every wait is bounded and notices a stop request. Failures are TWCtrlException with the
// message the user is shown, or other exceptions whose text says what went wrong, for which
// the user is told "Alignment error. Please retry.".

#include <chrono>
#include <functional>
#include <memory>
#include <opencv2/core/mat.hpp>
#include <optional>
#include <string>
#include <utility>

#include "lv/tw/alignment_logic.hpp"
#include "lv/tw/analysis_workers.hpp"
#include "lv/tw/arduino_com.hpp"
#include "lv/tw/tw_params.hpp"
#include "nvhw/cameras/daheng_camera.hpp"
#include "nvhw/logger.hpp"

namespace lv::tw {

// What the alignment tells the user as it goes, and when frames went missing.
inline constexpr const char* LOCATING_MESSAGE = "Locating diamond table...";
inline constexpr const char* REFINING_MESSAGE = "Refining alignment...";
inline constexpr const char* FOCUSING_MESSAGE = "Adjusting focus...";
inline constexpr const char* COM_ERROR_MESSAGE = "Camera communication error.";

// The bounds of the procedure's own waits (motion waits have the link's).
struct AlignmentLimits {
    std::chrono::milliseconds result_wait{3000};  // for each measure of a worker
    int speed_attempts = 5;                       // sends of the sweep's camera speed
    int camera_motion_polls = 25;                 // looks at whether the camera still moves
    std::chrono::milliseconds camera_motion_poll_pause{200};
};

// What the alignment works with, all owned by the unit and outliving the call.
struct AlignmentContext {
    nvhw::cameras::DahengCamera& camera;
    ArduinoCOM& arduino;
    AnalysisQueues& queues;
    std::string model_name;  // "K58640" or "K58641": selects the gimbal gains
    double hardware_exposure;
    std::string stone_type;
    std::optional<TWROIParams> roi;
    // Writes the unit's alignment message, which emits the status.
    std::function<void(const std::string&)> set_message;
    // The unit's capture: one software-triggered frame, rotated, cropped to `roi`.
    std::function<cv::Mat()> capture_image;
    // True once the unit is asked to stop: every wait of the procedure checks it. Motion
    // waits notice a stop through the link's own stop_request.
    std::function<bool()> stop_requested;
    // The unit's logger, which adds its state; none logs on "nvhw.K58640".
    std::shared_ptr<const nvhw::LoggerBase> logger = {};
    AlignmentLimits limits = {};
};

// The main sequence: the user image, the locating decision, the reach checks, the refining
// scan and the autofocus. Throws TWCtrlException for its own failures and lets anything else
// through; the unit's ALIGN entry does the opening steps (the button cleared, the scaled
// exposure) and the closing ones (the alignment error and message).
void align(AlignmentContext& context);

// Acquisition stopped, hardware-triggered on line 2 (rising-edge filter 100), 4 x 4 summing
// binning at a sixteenth of the scaled exposure. Warns when the camera cannot reach 30 fps.
void set_camera_to_alignment_mode(AlignmentContext& context);

struct MatrixScanParams {
    AxisRange x_range{-25, 25};  // degrees, where the scan starts and ends
    AxisRange y_range{-15, 15};
    double step_y = 2;                    // degrees between the passes of x
    double speed_x = 35;                  // sent to the controller; y always runs at 18
    bool move_to_max = true;              // the brightest frame's position, else the weighted mean
    std::string debug_step = "locating";  // names the plot "matrix_scan_{debug_step}.png"
};

// Runs one scan with the camera in alignment mode, moves the gimbal to its target and returns
// that target (x, y) in degrees. Throws TWCtrlException COM_ERROR when frames are missing or
// their measures do not come.
std::pair<double, double> matrix_scan(AlignmentContext& context,
                                      const MatrixScanParams& params = {});

struct AutofocusParams {
    AxisRange z_range{15, 28};  // millimetres, where the sweep starts and ends
    double speed = 25;          // the camera's speed during the sweep
    // The least all-point threshold, and what the selected-point sharpness should exceed.
    std::pair<double, double> sharpness_thresholds{10, 30};
};

// Sweeps the camera over z_range with the camera in alignment mode and moves it to where the
// stone's outline was sharpest. Throws TWCtrlException COM_ERROR when frames are missing or
// their measures do not come.
void autofocus(AlignmentContext& context, const AutofocusParams& params = {});

}  // namespace lv::tw
