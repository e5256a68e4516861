#pragma once
// The alignment procedure of the Tarnwick instrument: it turns the stone's table to face the
// camera squarely (a coarse matrix scan to locate it when the first image shows no large,
// bright table, then a fine one around it) and brings it into focus (an autofocus sweep of
// the camera's travel). It runs on the unit's loop thread; the frames of its scans and sweeps
// go to the analysis workers, whose results it pairs with the controller's position samples.

#include <functional>
#include <opencv2/core/mat.hpp>
#include <optional>
#include <string>
#include <utility>

#include "lv/tw/analysis_workers.hpp"
#include "lv/tw/arduino_com.hpp"
#include "lv/tw/tw_params.hpp"
#include "nvhw/cameras/daheng_camera.hpp"

namespace lv::tw {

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
    // True once the unit is asked to stop: every wait of the procedure checks it.
    std::function<bool()> stop_requested;
};

// The main sequence: the user image, the locating decision, the reach checks, the refining
// scan and the autofocus. Throws TWCtrlException for its own failures and lets anything else
// through; the unit's ALIGN entry does the opening steps (the button cleared, the scaled
// exposure) and the closing ones (the alignment error and message).
void align(AlignmentContext& context);

}  // namespace lv::tw
