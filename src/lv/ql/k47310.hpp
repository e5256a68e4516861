#pragma once

// The Quellmark polished-stone instrument: one camera, no motors. Registered under the model
// ids "K47310", "K47311" and "K47312"; logs on "nvhw.K47310".
//
// Its machine boots to IDLE, previews the camera while the unit is active (PREVIEW), is READY
// while the stone is centred, and runs a pending action from READY (EXEC_ACTION): capture at
// the stone type's exposure, flip, crop and queue the submission, whose answer reaches the
// browser as "action_result". In every state but OFF, BOOT and SHUTDOWN each step first
// probes the camera: a lost camera leads to CAMERA_DISCONNECTED, which tries to reconnect on
// every step and ends in SHUTDOWN once the camera answers again.
//
// Threads: the loop thread runs the machine; the camera's acquisition thread updates the
// preview flags and the frame cache; web handlers call the model operations and read status
// and stream; the posting worker talks to the backend. Every value they share is atomic or
// replaced whole (SharedSlot).

#include <atomic>
#include <memory>
#include <opencv2/core/mat.hpp>
#include <stdexcept>
#include <string>
#include <utility>

#include "lv/posting_worker.hpp"
#include "lv/ql/preview_flags.hpp"
#include "lv/ql/ql_params.hpp"
#include "lv/records.hpp"
#include "nvhw/cameras/daheng_camera.hpp"
#include "nvhw/shared_slot.hpp"
#include "nvhw/units/unit.hpp"

namespace lv::ql {

// The camera gave no complete image for an action's capture.
class NoImageError : public std::runtime_error {
  public:
    explicit NoImageError(const std::string& camera_sn)
        : std::runtime_error("Camera " + camera_sn + " gave no image for the action") {}
};

// An accepted action request with its parameters parsed, and the emitter of the unit that
// accepted it.
class QLAction {
  public:
    QLAction(ActionRequest request, ActionParams params, nvhw::StatusEmitter accepted_emitter)
        : request(std::move(request)),
          params(std::move(params)),
          accepted_emitter(std::move(accepted_emitter)) {}

    // Every accepted action gets exactly one result: the one who means to give it (by
    // running it, or by reporting that it cannot run) claims it first; true for the first
    // claim only.
    bool claim() const { return !claimed_.exchange(true); }

    const ActionRequest request;
    const ActionParams params;
    const nvhw::StatusEmitter accepted_emitter;  // may be empty

  private:
    mutable std::atomic<bool> claimed_{false};
};

class K47310 : public nvhw::NVUnit {
  public:
    // Opens the first camera of the hardware record's `cameras_sn` and sets its ExposureTime
    // to the record's `exposure`. Throws what the camera throws when it is missing or does
    // not answer (std::invalid_argument without a serial number), and std::invalid_argument
    // for a hardware record without a numeric `exposure` or with a `cameras_sn` that is not a
    // list of texts.
    K47310(std::string serial_number, nvhw::Json hardware);
    // Lets the queued submissions finish (each bounded by its time-outs) and closes the camera.
    ~K47310() override;

    // Deactivates, then stops the loop thread as the base does. An action still pending is
    // reported as one that cannot run.
    bool stop() override;

    // "model", "serial_number", "active" (1/0), "state", "camera_connected" (1/0, probed now),
    // "current_transaction_id" (null without a pending action) and "metadata" with
    // "diamond_centered", "lid_closed" (always true), "diam_in_bounds", "image_has_changes".
    nvhw::Json status() const override;

    void activate(nvhw::StatusEmitter status_emitter) override;
    // Drops the emitter; the camera keeps streaming.
    void deactivate() override;
    // The camera's latest preview image, null when there is none.
    nvhw::cameras::Image stream() const override;
    // Parses the parameters of the action's kind and makes the request the pending action,
    // replacing one that is pending: 200 "Action request accepted.". A refused request also
    // discards the pending one: 400 "Invalid action request data: ..." for parameters that
    // fail validation, 400 "Error processing action request: ..." for an unknown action kind
    // or a request without parameters. A unit in ERROR or SHUTDOWN refuses every request with
    // 409 and keeps what it has.
    //
    // Each accepted action ends in one "action_result": the backend's answer; 500 with
    // {"error": <why>} when running it fails (the unit then goes to ERROR); 503 with
    // {"error": "The instrument stopped before the action could run."} when the unit reaches
    // ERROR or SHUTDOWN, or is stopped, with the action still pending; 409 with {"error": ...}
    // when a later request, accepted or refused, takes its place before it runs. It goes through
    // the unit's emitter, or when the unit has none any more the one it had when it accepted the
    // action.
    nvhw::UnitReply handle_action_request(const ActionRequest& request) override;
    // "Not implemented", 200; a pending action stays.
    nvhw::UnitReply cancel_action() override;
    // Sets the stone type of a UserInput and the camera's exposure for it; input that does not
    // parse is logged and ignored. Throws what the camera throws.
    void handle_user_input(const nvhw::Json& data) override;
    bool active() const override { return active_; }

    // Reads the camera's ExposureTime; a failure is logged as a warning and reads as lost.
    bool camera_connected() const;
    bool diamond_centered() const { return flags_->centered(); }
    // An accepted action waits to run.
    bool action_request() const { return action_data_.load() != nullptr; }
    // The unit's camera, whatever its connection.
    const nvhw::cameras::DahengCamera& camera() const { return *camera_; }

  protected:
    // Reads the flags the guards of the step use: active, centred, action request.
    void begin_step() override;
    // Sends the status through the emitter on the first exit after a change of state or after
    // the preview flags changed (a change made while there is no emitter is sent once there
    // is one), then publishes the state as the base does.
    void on_exit_state() override;

  private:
    // The guards' reading of the flags, taken once per loop step. Loop thread only.
    struct StepFlags {
        bool active = false;
        bool centered = false;
        bool action_request = false;
    };

    static const fsm::Definition& definition();

    void on_enter_preview();
    void on_enter_camera_disconnected();
    void on_enter_exec_action();
    void on_exit_exec_action();
    void on_enter_error();
    void on_enter_shutdown();

    void run_action(const QLAction& action);
    cv::Mat capture();
    void set_exposure_for_stone_type();

    // The emitter the action's result goes through; may be empty.
    nvhw::StatusEmitter result_emitter(const QLAction& action) const;
    // Sends the action's "action_result" with `error` as the response's "error" and logs it.
    void report_failure(const QLAction& action, int status_code, const std::string& error) const;
    // Gives a pending action, which can no longer run, its result.
    void abandon_pending_action();
    // Gives an action that a later request took the place of (`action` may be null) its result,
    // 409 with `why`, unless it runs.
    void report_dropped(const std::shared_ptr<const QLAction>& action,
                        const std::string& why) const;

    const double base_exposure_;
    const std::shared_ptr<QLPreviewFlags> flags_ = std::make_shared<QLPreviewFlags>();
    const std::unique_ptr<nvhw::cameras::DahengCamera> camera_;
    std::atomic<bool> active_{false};
    nvhw::SharedSlot<const nvhw::StatusEmitter> status_emitter_;
    // The pending action; it stands for the action request flag as well, so the loop never
    // sees the flag without the whole action.
    nvhw::SharedSlot<const QLAction> action_data_;
    // The action that is running, loop thread only.
    std::shared_ptr<const QLAction> running_action_;
    StepFlags step_flags_;
    // A status is due but there was no emitter to send it through. Loop thread only.
    bool status_unsent_ = false;
    nvhw::SharedSlot<const std::string> stone_type_;
    PostingWorker posting_worker_;
};

}  // namespace lv::ql
