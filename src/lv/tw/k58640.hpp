#pragma once

// The Tarnwick alignment instrument: a camera on a motorised focus travel and a two-axis
// gimbal, driven by a motion controller. Registered under the model ids "K58640" and "K58641"
// (the model selects the gimbal gains); logs on "nvhw.K58640".
//
// Its machine boots to IDLE, previews the camera while the unit is active (PREVIEW), aligns
// the stone when an action is pending (ALIGN), then captures and submits the image
// (EXEC_ACTION), whose answer reaches the browser as "action_result". A failed alignment
// (ALIGN_FAILED) resets and probes the controller, then previews again. In every state but
// OFF, BOOT and SHUTDOWN each step first probes the camera: a lost camera leads to
// CAMERA_DISCONNECTED, which tries to reconnect on every step and ends in SHUTDOWN once the
// camera answers again. While active the unit keeps the two analysis workers running.
//
// ALIGN and EXEC_ACTION are the action states: activation, deactivation and a change of the
// camera's exposure asked for meanwhile wait until the action ends.
//
// Threads: the loop thread runs the machine, the whole alignment included; the camera's
// acquisition thread fills the frame cache; web handlers call the model operations and read
// status and stream; the posting worker talks to the backend. Every value they share is
// atomic, replaced whole (SharedSlot), or guarded by the unit's operations lock.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <opencv2/core/mat.hpp>
#include <optional>
#include <stdexcept>
#include <string>

#include "lv/posting_worker.hpp"
#include "lv/records.hpp"
#include "lv/tw/alignment.hpp"
#include "lv/tw/analysis_workers.hpp"
#include "lv/tw/arduino_com.hpp"
#include "lv/tw/tw_action.hpp"
#include "lv/tw/tw_ctrl_exception.hpp"
#include "lv/tw/tw_params.hpp"
#include "nvhw/cameras/daheng_camera.hpp"
#include "nvhw/shared_slot.hpp"
#include "nvhw/units/unit.hpp"

namespace lv::tw {

// The camera gave no complete image for a capture.
class NoImageError : public std::runtime_error {
  public:
    explicit NoImageError(const std::string& camera_sn)
        : std::runtime_error("Camera " + camera_sn + " gave no image") {}
};

// The motion controller did not answer after the reset that follows a failed alignment.
class ControllerSilentError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The alignment procedure the unit runs on entering ALIGN.
using Aligner = std::function<void(AlignmentContext&)>;

struct K58640Options {
    Aligner aligner = align;
    LinkTimings link_timings = {};
    // After a failed alignment: the pause after the controller's reset, and how long the
    // unit asks for its status before it gives up on it (and goes to ERROR).
    std::chrono::milliseconds recovery_pause{500};
    std::chrono::milliseconds recovery_limit{10000};
};

class K58640 : public nvhw::NVUnit {
  public:
    // Opens the first camera of `cameras_sn` with its ExposureTime set to `exposure`, and the
    // motion link on the port that `port_map` gives the first of `serials_sn`. Throws what the
    // camera and the link throw when they are missing or do not answer, and
    // std::invalid_argument for a record without those fields; a failed construction leaves
    // nothing open or running.
    K58640(std::string serial_number, nvhw::Json hardware, K58640Options options = {});
    // Stops the workers, lets the queued submissions finish (each bounded by its time-outs),
    // closes the link's port and the camera.
    ~K58640() override;

    // Deactivates, makes the link's motion waits fail at once (an alignment under way ends
    // promptly), then stops the loop thread as the base does. An action still pending is
    // reported as one that cannot run.
    bool stop() override;

    // "model", "serial_number", "active" (1/0), "state", "align_message" (or null),
    // "camera_connected" (1/0, probed now), "exposure" (read now; null when the camera cannot
    // be read), "user_defined_exposure" (or null), "current_transaction_id" (null without an
    // action). Never throws.
    nvhw::Json status() const override;

    // Outside the action states: active, the emitter kept, and the analysis workers started
    // with fresh queues unless they still run. In an action state it only withdraws a
    // deactivation that waits for the action's end.
    void activate(nvhw::StatusEmitter status_emitter) override;
    // Outside the action states: inactive, the emitter dropped, the workers stopped and their
    // image queues emptied; the camera keeps streaming. In an action state it takes effect
    // once the action has ended.
    void deactivate() override;
    // The latest preview frame: the grey camera frame upright at an eighth of its size.
    nvhw::cameras::Image stream() const override;
    // Accepts a request when none is pending: 200 "Action request accepted."; 400 "Invalid
    // action request data: ..." when the request or its params fail validation (the region
    // of interest's rules included), 400 "Error processing action request: ..." for a request
    // without params. With one pending: 200 "Action updated." when the new request supplies
    // the transaction id the pending one lacks (until its submission is built), else 400
    // "Another action is still in progress.". A unit in ERROR or SHUTDOWN refuses every
    // request with 409.
    //
    // An accepted action ends in the alignment's failure (ALIGN_FAILED, with its message), in
    // a cancel, or in one "action_result": the backend's answer; for "align" {"message":
    // "Alignment completed."} with 200; 500 with {"error": <why>} when running it fails (the
    // unit then goes to ERROR); 503 with {"error": "The instrument stopped before the action
    // could run."} when the unit is stopped or reaches CAMERA_DISCONNECTED, ERROR or SHUTDOWN
    // with the action still pending.
    nvhw::UnitReply handle_action_request(const ActionRequest& request) override;
    // Withdraws the pending action, makes the link cancel its current or next motion wait
    // and sets the alignment message "Action cancelled.": "Action cancelled.", 200.
    nvhw::UnitReply cancel_action() override;
    // Records the user's exposure and stone type of a UserInput and sets the camera's
    // exposure for them (the user's exposure unscaled, else the base exposure scaled for the
    // stone type); in an action state the exposure waits until the action has ended. Input
    // that does not parse is logged and ignored.
    void handle_user_input(const nvhw::Json& data) override;
    bool active() const override { return active_; }

    // Reads the camera's ExposureTime; a failure is logged as a warning and reads as lost.
    bool camera_connected() const;
    // An accepted action is pending or running.
    bool action_request() const { return action_data_.load() != nullptr; }
    // The pending action is an "align".
    bool align_request() const;
    std::optional<std::string> align_message() const;
    // Stores the message (none clears it) and emits the status when the unit has an emitter.
    void set_align_message(std::optional<std::string> message);
    // Whether the analysis workers run.
    bool workers_running() const;
    // The unit's camera, whatever its connection.
    const nvhw::cameras::DahengCamera& camera() const { return *camera_; }

    // The region of interest of the following captures and alignment frames (none: the whole
    // frame); the camera's own image area stays. Loop thread only.
    void set_camera_roi(std::optional<TWROIParams> roi) { roi_ = std::move(roi); }
    // One software-triggered frame, upright, cropped to the region of interest. Throws
    // NoImageError without a complete frame, EmptyCropError when the region keeps no pixel
    // of it. Loop thread only.
    cv::Mat capture_image();

  protected:
    // Takes the step's reading of the active flag and the pending action, and lets a
    // deactivation that waited for the end of an action take effect.
    void begin_step() override;
    // Sends the status through the emitter on the first exit after a change of state, then
    // publishes the state as the base does.
    void on_exit_state() override;

  private:
    struct Workers;
    // The guards' reading of what other threads change, taken once per loop step, and the
    // action that ALIGN and EXEC_ACTION work on. Loop thread only.
    struct StepFlags {
        bool active = false;
        std::shared_ptr<TWAction> action;
    };

    static const fsm::Definition& definition();

    void on_enter_idle();
    void on_enter_preview();
    void on_enter_align();
    void on_exit_align();
    void on_enter_align_failed();
    void on_enter_exec_action();
    void on_exit_exec_action();
    void on_enter_camera_disconnected();
    void on_enter_error();
    void on_enter_shutdown();

    // The opening steps of ALIGN, the alignment, and its closing steps.
    void prepare_alignment(const TWAction& action);
    void run_alignment(const TWAction& action);
    void close_alignment();
    // Resets the controller and waits for it to answer; false when stopped meanwhile. Throws
    // ControllerSilentError when it never answers.
    bool recover_controller();
    void run_action(TWAction& action);
    // Runs a step of the running action; a failure is reported as its result, 500, and
    // thrown on.
    void reporting_failure(const std::function<void()>& step);

    // The caller holds operations_mutex_.
    bool in_action_state() const;
    void deactivate_now();
    // The user's exposure unscaled, else the base exposure scaled for the stone type.
    void apply_user_exposure();

    void set_exposure(double exposure);
    // The camera's ExposureTime; none, with a warning, when it cannot be read.
    std::optional<double> read_exposure() const;

    // The unit's emitter, or when it has none any more the one it had when it took the action.
    nvhw::StatusEmitter result_emitter(const TWAction& action) const;
    void report_failure(const TWAction& action, int status_code, const std::string& error) const;
    // Gives a pending action, which can no longer run, its result.
    void abandon_pending_action();

    const K58640Options options_;
    const double base_exposure_;
    const std::unique_ptr<nvhw::cameras::DahengCamera> camera_;
    // Let go of in SHUTDOWN, so that a unit built anew finds the port free.
    nvhw::SharedSlot<ArduinoCOM> link_;
    std::atomic<bool> active_{false};
    nvhw::SharedSlot<const nvhw::StatusEmitter> status_emitter_;
    // The pending or running action; it stands for the action request flag as well, so the
    // loop never sees the flag without the whole action.
    nvhw::SharedSlot<TWAction> action_data_;
    nvhw::SharedSlot<const std::string> align_message_;
    nvhw::SharedSlot<const double> user_exposure_;
    nvhw::SharedSlot<const std::string> stone_type_;

    // Orders activation, deactivation and user input against the loop's entering an action
    // state, and guards the fields below.
    mutable std::mutex operations_mutex_;
    std::unique_ptr<Workers> workers_;
    bool deactivation_waits_ = false;
    bool user_exposure_waits_ = false;

    // Loop thread only.
    StepFlags step_;
    std::shared_ptr<TWAction> running_action_;  // from entering ALIGN to leaving EXEC_ACTION
    std::optional<TWCtrlException> align_error_;
    std::optional<TWROIParams> roi_;

    PostingWorker posting_worker_;  // last: starts once the devices are open
};

}  // namespace lv::tw
