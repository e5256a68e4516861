/*
 * Runs the unit as a state machine: it previews the camera, aligns the stone on request, then
 * captures and submits an image. A request waits in action_data_ until begin_step copies it into
 * step_, which the guards read. Failures of the alignment sequence become align_error_, which
 * chooses between ALIGN_FAILED and EXEC_ACTION; other failures are reported and thrown on.
 * operations_mutex_ keeps calls from outside the loop from changing the exposure or the workers
 * during an action. Paths that run, withdraw or abandon an action call claim() on it first, so
 * that they do not end it twice.
 */
#include "lv/tw/k58640.hpp"

#include <fmt/format.h>

#include <iostream>
#include <opencv2/core.hpp>
#include <utility>

#include "lv/action_outcome.hpp"
#include "lv/backend_submission.hpp"
#include "lv/contours.hpp"
#include "lv/exposure.hpp"
#include "lv/hardware_record.hpp"
#include "lv/submission_exposure.hpp"
#include "lv/tw/roi_crop.hpp"
#include "lv/tw/tw_preview_proc.hpp"
#include "nvhw/cameras/daheng.hpp"
#include "nvhw/units/serial_port_of.hpp"
#include "nvhw/units/unit_manager.hpp"

namespace lv::tw {
namespace {

const nvhw::UnitRegistrar<K58640> registrar{"K58640", "K58641"};

constexpr double PREVIEW_FPS = 8;
constexpr double CROP_THRESHOLD = 90;
constexpr double CROP_FUNDGE = 2.2;

// The exposure is set before the camera is handed over, so the owner never sees it at another
// value. If setting it throws, the unique_ptr releases the camera.
std::unique_ptr<nvhw::cameras::DahengCamera> open_camera(const nvhw::Json& hardware,
                                                         double exposure) {
    auto camera = std::make_unique<nvhw::cameras::DahengCamera>(first_camera_sn(hardware));
    camera->feature("ExposureTime").set(exposure);
    return camera;
}

nvhw::UnitReply reply(std::string message, int status_code) {
    return {nvhw::Json{{"message", std::move(message)}}, status_code};
}

}  // namespace

// The analysis workers and their queues, from activation to deactivation.
struct K58640::Workers {
    Workers()
        : focus(queues.focus_images, queues.sharpness_gradient, queues.sharpness_laplacian),
          alignment(queues.align_images, queues.int_color, queues.area) {}
    // The workers end first; the frames still waiting for them are dropped.
    ~Workers() {
        focus.stop();
        alignment.stop();
        queues.align_images->drain();
        queues.focus_images->drain();
    }

    // Declared before the two workers because their constructors take queues from it: members are
    // built in the order they are declared and destroyed in reverse.
    AnalysisQueues queues;
    FocusWorker focus;
    AlignmentWorker alignment;
};

// The members read this->hardware() because the hardware parameter has already been moved into the
// base. The initial state is entered in the body, once the camera and the link exist.
K58640::K58640(std::string serial_number, nvhw::Json hardware, K58640Options options)
    : NVUnit("K58640", definition(), std::move(serial_number), std::move(hardware)),
      options_(std::move(options)),
      base_exposure_(base_exposure(this->hardware())),
      camera_(open_camera(this->hardware(), base_exposure_)),
      link_(std::make_shared<ArduinoCOM>(
          nvhw::first_serial_port(this->hardware(), "motion controller"), options_.link_timings)),
      stone_type_(std::make_shared<const std::string>("diamond")) {
    enter_initial_state();
}

// Defined here, where Workers is a complete type, as destroying the pointer to it requires.
K58640::~K58640() = default;

// Each state's outgoing transitions are tried in the order they are declared here: the
// camera-lost, stop and failure groups come first, then the normal flow of `loop`.
const fsm::Definition& K58640::definition() {
    // Built once, on first use, and shared by all units; that is why the guards are handed the
    // unit instead of capturing it.
    static const fsm::Definition definition = [] {
        fsm::Builder<K58640> b;
        const auto off = b.initial_state("off", "OFF");
        const auto boot = b.state("boot", "BOOT");
        const auto idle = b.state("idle", "IDLE");
        const auto preview = b.state("preview", "PREVIEW");
        const auto align = b.state("align", "ALIGN");
        const auto align_failed = b.state("align_failed", "ALIGN_FAILED");
        const auto exec_action = b.state("exec_action", "EXEC_ACTION");
        const auto camera_disconnected = b.state("camera_disconnected", "CAMERA_DISCONNECTED");
        const auto error = b.state("error", "ERROR");
        const auto shutdown = b.final_state("shutdown", "SHUTDOWN");

        // OFF and BOOT have no camera-lost edge. CAMERA_DISCONNECTED repeats itself while the
        // camera cannot be read; once it can, the unit goes on to SHUTDOWN through `loop`, not
        // back to the preview.
        const auto to_camera_disconnected =
            b.event("to_camera_disconnected",
                    {idle.to(camera_disconnected), preview.to(camera_disconnected),
                     align.to(camera_disconnected), align_failed.to(camera_disconnected),
                     exec_action.to(camera_disconnected), camera_disconnected.to_itself(),
                     error.to(camera_disconnected)});
        const auto to_shutdown =
            b.event("to_shutdown",
                    {off.to(shutdown), boot.to(shutdown), idle.to(shutdown), preview.to(shutdown),
                     align.to(shutdown), align_failed.to(shutdown), exec_action.to(shutdown),
                     camera_disconnected.to(shutdown), error.to(shutdown)});
        // ERROR is absent from the sources because it already repeats itself in `loop`. It is left
        // by a lost camera or a stop.
        const auto to_error =
            b.event("to_error", {off.to(error), boot.to(error), idle.to(error), preview.to(error),
                                 align.to(error), align_failed.to(error), exec_action.to(error),
                                 camera_disconnected.to(error)});
        // clang-format off
        b.event("loop", {
            to_camera_disconnected, to_shutdown, to_error,
            off.to(boot),
            boot.to(idle),
            idle.to_itself({.unless = {"active"}}),
            idle.to(preview, {.cond = {"active"}}),
            preview.to_itself({.cond = {"active"}, .unless = {"action_request"}}),
            preview.to(idle, {.unless = {"active"}}),
            preview.to(align, {.cond = {"active", "action_request"}}),
            align.to(align_failed, {.cond = {"align_error"}}),
            align.to(exec_action, {.cond = {"action_request"}, .unless = {"align_error"}}),
            align_failed.to(preview, {.cond = {"active"}}),
            align_failed.to(idle, {.unless = {"active"}}),
            exec_action.to(preview),
            camera_disconnected.to(shutdown),
            error.to_itself(),
        });
        // clang-format on
        b.cond(to_camera_disconnected, "camera_disconnected_condition");
        b.cond(to_shutdown, "shutdown_condition");
        b.cond(to_error, "error_condition");

        bind_base(b);
        // Apart from the camera check, these guards read step_ and align_error_, not the live
        // members. If a request were withdrawn between two guard checks in PREVIEW, live values
        // could leave no edge with its condition met.
        b.guard("camera_disconnected_condition",
                [](const K58640& unit) { return !unit.camera_connected(); })
            .guard("active", [](const K58640& unit) { return unit.step_.active; })
            .guard("action_request",
                   [](const K58640& unit) { return unit.step_.action != nullptr; })
            .guard("align_error", [](const K58640& unit) { return unit.align_error_.has_value(); });
        b.callback("on_enter_idle", &K58640::on_enter_idle)
            .callback("on_enter_preview", &K58640::on_enter_preview)
            .callback("on_enter_align", &K58640::on_enter_align)
            .callback("on_exit_align", &K58640::on_exit_align)
            .callback("on_enter_align_failed", &K58640::on_enter_align_failed)
            .callback("on_enter_exec_action", &K58640::on_enter_exec_action)
            .callback("on_exit_exec_action", &K58640::on_exit_exec_action)
            .callback("on_enter_camera_disconnected", &K58640::on_enter_camera_disconnected)
            .callback("on_enter_error", &K58640::on_enter_error)
            .callback("on_enter_shutdown", &K58640::on_enter_shutdown);
        return b.build();
    }();
    return definition;
}

// Reading the exposure doubles as the connection test: a std::exception means the camera is lost
// and gives none. The camera-lost guard and status() both come through here, so each of them costs
// a read from the camera.
std::optional<double> K58640::read_exposure() const {
    try {
        return camera_->feature("ExposureTime").get<double>();
    } catch (const std::exception& error) {
        logger->warning("Camera connection error: {}. Attempting to reconnect...", error.what());
        return std::nullopt;
    }
}

bool K58640::camera_connected() const { return read_exposure().has_value(); }

// Shared values are loaded once into locals, so that a test and the use after it see the same
// object even if another thread replaces it. One exposure read serves two entries, which therefore
// agree: camera_connected is 0 exactly when exposure is null.
nvhw::Json K58640::status() const {
    nvhw::Json record = NVUnit::status();
    const auto action = action_data_.load();
    const auto message = align_message_.load();
    const auto exposure = read_exposure();
    const auto user_exposure = user_exposure_.load();
    const auto transaction_id = action ? action->transaction_id() : std::nullopt;
    record["active"] = active_ ? 1 : 0;
    record["state"] = current_state().name;
    record["align_message"] = message ? nvhw::Json(*message) : nvhw::Json(nullptr);
    record["camera_connected"] = exposure ? 1 : 0;
    record["exposure"] = exposure ? nvhw::Json(*exposure) : nvhw::Json(nullptr);
    record["user_defined_exposure"] =
        user_exposure ? nvhw::Json(*user_exposure) : nvhw::Json(nullptr);
    record["current_transaction_id"] =
        transaction_id ? nvhw::Json(*transaction_id) : nvhw::Json(nullptr);
    return record;
}

// True only when aligning is the whole action. Other actions pass through ALIGN as well before
// they are submitted.
bool K58640::align_request() const {
    const auto action = action_data_.load();
    return action && action->request.action == "align";
}

std::optional<std::string> K58640::align_message() const {
    const auto message = align_message_.load();
    return message ? std::optional(*message) : std::nullopt;
}

// The message is stored before the status is emitted, so the record sent already carries it. The
// loaded emitter stays alive through the call even if the unit is deactivated meanwhile.
void K58640::set_align_message(std::optional<std::string> message) {
    align_message_.store(message ? std::make_shared<const std::string>(std::move(*message))
                                 : nullptr);
    if (const auto emitter = status_emitter_.load()) (*emitter)("status", status());
}

bool K58640::workers_running() const {
    std::lock_guard lock(operations_mutex_);
    return workers_ != nullptr;
}

void K58640::begin_step() {
    {
        std::lock_guard lock(operations_mutex_);
        // Carries out a deactivation that deactivate() had to postpone, at the first step outside
        // ALIGN and EXEC_ACTION.
        if (deactivation_waits_ && !in_action_state()) deactivate_now();
    }
    // One snapshot serves the whole step; a request that arrives later is seen by the next one. If
    // ALIGN ended without error but the request is gone, neither of its normal edges would hold,
    // so the cancellation below supplies the error that leads to ALIGN_FAILED.
    step_ = {.active = active_, .action = action_data_.load()};
    // A request withdrawn once its alignment had ended without error is cancelled all the
    // same: the unit does not go on to capture.
    if (current_state().name == "ALIGN" && !align_error_ && !step_.action)
        align_error_.emplace(CANCELLED_MESSAGE, ErrorCode::CANCELLED);
}

void K58640::on_exit_state() {
    if (execute_once) {
        if (const auto emitter = status_emitter_.load()) (*emitter)("status", status());
    }
    NVUnit::on_exit_state();
}

// The unit is back from an action, or was never in one.
void K58640::on_enter_idle() {
    // The flag is tested and cleared under the lock that handle_user_input sets it under, so an
    // input held back during an action is applied once and not lost.
    std::lock_guard lock(operations_mutex_);
    if (std::exchange(user_exposure_waits_, false)) apply_user_exposure();
}

void K58640::on_enter_preview() {
    if (execute_once) align_message_.store(nullptr);
    std::lock_guard lock(operations_mutex_);
    if (std::exchange(user_exposure_waits_, false)) apply_user_exposure();
    // PREVIEW re-enters itself on every quiet step, so this return keeps a running stream from
    // being set up again. After run_action has switched streaming off, the code below starts it
    // anew.
    if (camera_->stream()) return;
    if (const auto user_exposure = user_exposure_.load(); user_exposure && *user_exposure != 0)
        set_exposure(get_scaled_exposure(*user_exposure, *stone_type_.load()));
    camera_->streaming_on(nvhw::cameras::wrap_callback_partial(tw_preview_proc, PREVIEW_SCALE,
                                                               camera_->frame_cache()),
                          PREVIEW_FPS);
}

// The action is kept in running_action_, since action_data_ may be emptied or refilled by other
// threads from here on. An old error is cleared first, or it would decide the next transition. A
// failed preparation is reported and leaves this entry by exception, while a failed sequence ends
// as align_error_ and still reaches close_alignment.
void K58640::on_enter_align() {
    running_action_ = step_.action;
    align_error_.reset();
    reporting_failure([&] { prepare_alignment(*running_action_); });
    run_alignment(*running_action_);
    close_alignment();
}

// The opening steps: a failure leaves the entry.
void K58640::prepare_alignment(const TWAction& action) {
    // Clears a button press left from before, which the controller would otherwise go on
    // reporting.
    link_.load()->send_packet({{"bon", 0.0}});
    // Once the state is ALIGN under the lock, user input leaves the camera alone.
    std::lock_guard lock(operations_mutex_);
    stone_type_.store(std::make_shared<const std::string>(action.params.stoneType));
    // Alignment starts from the hardware's base exposure scaled for the requested stone type; an
    // exposure set by the user plays no part in it.
    set_exposure(get_scaled_exposure(base_exposure_, action.params.stoneType));
}

// The main sequence: every failure ends as the alignment error.
void K58640::run_alignment(const TWAction& action) {
    try {
        // The lock covers just this copy. Held for the whole alignment, it would block
        // deactivate() and handle_user_input(), which instead see ALIGN and postpone their work.
        // Missing workers throw inside the try and so end as an alignment error.
        AnalysisQueues queues = [this] {
            std::lock_guard lock(operations_mutex_);
            if (!workers_) throw std::logic_error("The analysis workers are not running");
            return workers_->queues;
        }();
        // Comes before the context is built, because the context takes roi_ as it stands then.
        set_camera_roi(action.params.roi);
        AlignmentContext context{
            .camera = *camera_,
            .arduino = *link_.load(),
            .queues = queues,
            .model_name = model_name(),
            .hardware_exposure = base_exposure_,
            .stone_type = action.params.stoneType,
            .roi = roi_,
            .set_message = [this](const std::string& message) { set_align_message(message); },
            .capture_image = [this] { return capture_image(); },
            .stop_requested = [this] { return stop_event.is_set(); },
        };
        // Runs the whole sequence on this thread and tells failure by exception alone. It learns
        // of a stop by asking stop_requested.
        options_.aligner(context);
    } catch (const TWCtrlException& error) {
        logger->error("Alignment error: {}", error.what());
        // A controller error keeps its own text and code, and close_alignment shows that text. The
        // other handlers show a general message and leave the detail to the log.
        align_error_ = error;
    } catch (const std::exception& error) {
        logger->error("Unknown alignment error: {}", error.what());
        align_error_.emplace(ALIGNMENT_ERROR_MESSAGE, ErrorCode::UNKNOWN);
    } catch (...) {
        logger->error("Unknown alignment error: unknown failure");
        align_error_.emplace(ALIGNMENT_ERROR_MESSAGE, ErrorCode::UNKNOWN);
    }
}

void K58640::close_alignment() {
    // Compares pointers: after a cancel action_data_ is empty, or already holds a newer request.
    // Both differ from running_action_ and count as cancelled, although the sequence itself
    // succeeded.
    if (!align_error_ && action_data_.load() != running_action_)
        align_error_.emplace(CANCELLED_MESSAGE, ErrorCode::CANCELLED);
    // On success the action stays in action_data_, as the edge to EXEC_ACTION needs it. On failure
    // it is cleared only if it is still the one that ran, so a newer request survives.
    if (!align_error_) return set_align_message("Alignment completed.");
    // A unit being stopped keeps the action, so that it is reported as one that cannot run.
    if (!stop_event.is_set()) action_data_.replace_if(running_action_, nullptr);
    set_align_message(align_error_->what());
}

void K58640::on_exit_align() {
    std::cout << "Exiting align state." << std::endl;
    // The running action's type is preferred because user input may have replaced stone_type_
    // during the alignment.
    const std::string stone_type =
        running_action_ ? running_action_->params.stoneType : *stone_type_.load();
    // A camera that is gone must not keep the unit from leaving.
    try {
        // The defaults come first so that the exposure set after them is the one that remains.
        camera_->default_settings();
        set_exposure(get_scaled_exposure(base_exposure_, stone_type));
    } catch (const std::exception& error) {
        logger->warning("Could not restore the camera's settings: {}", error.what());
    }
}

void K58640::on_enter_align_failed() {
    running_action_ = nullptr;
    // A stop during the recovery returns false and keeps the error. A controller that stays silent
    // throws instead, which leaves this entry.
    if (recover_controller()) align_error_.reset();
}

// Resets the controller, pauses, then queries it until it answers: true for an answer, false for a
// stop, an exception once the limit has passed.
bool K58640::recover_controller() {
    ArduinoCOM& link = *link_.load();
    link.reset();
    if (stop_event.wait_for(options_.recovery_pause)) return false;
    // The status query packet by packet, so that a stop is noticed between them.
    const auto deadline = std::chrono::steady_clock::now() + options_.recovery_limit;
    // Cycles through status groups 0, 1, 2, 3, 0 and so on. The deadline is checked after a query,
    // so at least one is sent however short the limit, unless a stop comes first.
    for (int group = 0;; group = (group + 1) % 4) {
        if (stop_event.is_set()) return false;
        try {
            if (link.send_packet({{"read", double(group)}}, true,
                                 link.timings().short_reply_timeout))
                return true;
        } catch (const TWCtrlException& error) {
            // It answered, with its button pressed; the next alignment clears the button.
            if (error.code() == ErrorCode::BUTTON_PRESSED) return true;
            // Other controller errors are not a sign of recovery and go on to the caller.
            throw;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            throw ControllerSilentError(fmt::format(
                "The motion controller did not answer for {} s after its reset; the unit "
                "takes no more actions until it is built again",
                std::chrono::duration<double>(options_.recovery_limit).count()));
        }
    }
}

void K58640::on_enter_exec_action() {
    // A failed claim means that the action was already withdrawn or reported, so it must not run;
    // on_exit_exec_action still clears it.
    if (!running_action_ || !running_action_->claim()) return;
    reporting_failure([&] { run_action(*running_action_); });
}

void K58640::run_action(TWAction& action) {
    const std::optional<std::string> transaction_id = action.transaction_id_for_submission();
    const TWActionRequest& request = action.request;
    if (request.action == "align") {
        // Aligning was the whole action: there is nothing to submit.
        return emit_action_result(result_emitter(action), request.action, 200,
                                  {{"message", "Alignment completed."}});
    }
    // The stream is stopped so that the captures below are single frames; PREVIEW starts it again.
    camera_->streaming_off();
    // The first frame measures the table's brightness, and the correction may capture again
    // through the callback. The exposure in the body is read after that, so it reflects the
    // setting left by the correction.
    const cv::Mat first = capture_image();
    const cv::Mat image = correct_submission_exposure(
        *camera_, first, get_avg_table_color(first, get_largest_cnt(first)),
        [this] { return capture_image(); }, *logger);
    BackendCall call{
        .url = action_url(request.url, request.action),
        .token = request.token.value_or(""),
        .image = crop_to_largest_cnt(image, CROP_THRESHOLD, CROP_FUNDGE),
        .body = submission_body({.device_type = model_name(),
                                 .transaction_id = transaction_id,
                                 .device_id = camera_->device_sn().value_or(""),
                                 .exposure = camera_->feature("ExposureTime").get<double>(),
                                 .stone_type = action.params.stoneType}),
        .status_emitter = result_emitter(action),
        .action = request.action,
    };
    // The job owns its image, emitter and text, so the action can be cleared on leaving
    // EXEC_ACTION while the submission is still under way. It runs on the posting worker, so the
    // loop does not wait for the backend.
    posting_worker_.post([call = std::move(call)] { post_to_backend(call); });
}

// The failure goes on to turn the unit to ERROR; the browser learns of it first.
void K58640::reporting_failure(const std::function<void()>& step) {
    try {
        // Both callers have set or checked running_action_ by now; the handlers dereference it.
        step();
    } catch (const std::exception& error) {
        report_failure(*running_action_, 500, error.what());
        throw;
    } catch (...) {
        report_failure(*running_action_, 500, "unknown failure");
        throw;
    }
}

// Only the action that ran is cleared: one accepted meanwhile stays pending.
void K58640::on_exit_exec_action() {
    action_data_.replace_if(running_action_, nullptr);
    running_action_ = nullptr;
}

void K58640::on_enter_camera_disconnected() {
    // Repeated on every step without a camera: a pending action is answered at once instead of
    // waiting, then a reconnection is tried. Failed tries are logged only while execute_once is
    // set, to keep the log short.
    abandon_pending_action();
    try {
        camera_->connect_device();
    } catch (const std::exception& error) {
        if (execute_once) logger->error("Failed to reconnect camera: {}", error.what());
    }
}

// ERROR re-enters itself, so a request that slipped in after the first entry is answered on the
// next one.
void K58640::on_enter_error() { abandon_pending_action(); }

// SHUTDOWN is final and never left, so the final status is announced here. The devices go
// now, on the loop thread: the loop may end by a failure (after a step into SHUTDOWN), which
// skips on_shutdown, and a unit built anew needs the port.
void K58640::on_enter_shutdown() {
    abandon_pending_action();
    // Has to come before deactivate_now, which drops the emitter.
    if (const auto emitter = status_emitter_.load()) (*emitter)("status", status());
    try {
        // The arrow makes this the controller's own reset, not the pointer's. The link is dropped
        // after it; stop() and cancel_action() test for the empty pointer.
        link_.load()->reset();
    } catch (const std::exception& error) {
        logger->warning("Could not reset the motion controller: {}", error.what());
    }
    link_.store(nullptr);
    try {
        camera_->disconnect_device();
    } catch (const std::exception& error) {
        logger->warning("Could not close the camera: {}", error.what());
    }
    std::lock_guard lock(operations_mutex_);
    // Also completes a deactivation still waiting from an action, and destroys the workers if
    // there are any.
    if (active_ || workers_) deactivate_now();
}

cv::Mat K58640::capture_image() {
    const nvhw::cameras::Image image = camera_->capture_image();
    if (!image) throw NoImageError(camera_->device_sn().value_or(""));
    // The frame is turned upright before the crop, so roi_ is in the coordinates of the upright
    // image.
    const cv::Mat frame = upright(*image);
    return roi_ ? crop_to_roi(frame, *roi_) : frame;
}

void K58640::set_exposure(double exposure) { camera_->feature("ExposureTime").set(exposure); }

// The caller holds operations_mutex_. An exposure of 0 counts as none: both fall back to the base
// exposure scaled for the stone type, while another value is set as given.
void K58640::apply_user_exposure() {
    const auto user_exposure = user_exposure_.load();
    set_exposure(user_exposure && *user_exposure != 0
                     ? *user_exposure
                     : get_scaled_exposure(base_exposure_, *stone_type_.load()));
}

// The current emitter is preferred; the one stored with the action at its acceptance covers a unit
// that has none by now.
nvhw::StatusEmitter K58640::result_emitter(const TWAction& action) const {
    const auto emitter = status_emitter_.load();
    return emitter ? *emitter : action.accepted_emitter;
}

void K58640::report_failure(const TWAction& action, int status_code,
                            const std::string& error) const {
    report_action_failure(*logger, result_emitter(action), action.request.action, status_code,
                          error);
}

void K58640::abandon_pending_action() {
    // The exchange takes the action out in one step, so two threads cannot both find it. The claim
    // then skips an action that is already running or withdrawn.
    const auto action = action_data_.exchange(nullptr);
    if (action && action->claim()) report_failure(*action, 503, STOPPED_BEFORE_RUNNING);
}

nvhw::UnitReply K58640::handle_action_request(const ActionRequest& request) {
    if (auto refusal = out_of_service_refusal()) return *refusal;
    // One action at a time. A second request may still hand its transaction id to the pending one
    // and gets 200 for that; nothing else of it is used. Otherwise it gets 400.
    if (const auto pending = action_data_.load()) {
        if (request.transaction_id && pending->adopt_transaction_id(*request.transaction_id))
            return reply("Action updated.", 200);
        return reply("Another action is still in progress.", 400);
    }
    try {
        auto data = parse<TWActionRequest>(request.to_json());
        auto params = parse_align_params(data.params);
        const auto emitter = status_emitter_.load();
        // The emitter is copied into the action now, so that a result can still be delivered after
        // a deactivation has cleared the unit's own.
        const auto action = std::make_shared<TWAction>(std::move(data), std::move(params),
                                                       emitter ? *emitter : nvhw::StatusEmitter());
        action_data_.store(action);
        // The unit may have reached ERROR or SHUTDOWN since the check, too late to see the
        // action: it is refused unless the unit has already reported it.
        if (auto refusal = out_of_service_refusal(); refusal && action->claim()) {
            action_data_.replace_if(action, nullptr);
            return *refusal;
        }
        return reply("Action request accepted.", 200);
    } catch (const std::exception& error) {
        return refuse_action_request(*logger, error);
    }
}

nvhw::UnitReply K58640::cancel_action() {
    // The controller is told first, so that an alignment waiting for it can end. Taking the action
    // out of action_data_ is what close_alignment and begin_step recognise as a cancel.
    if (const auto link = link_.load()) link->cancel_request();
    // A withdrawn action gets no result: the cancel is its end, unless it is being submitted.
    if (const auto action = action_data_.exchange(nullptr)) action->claim();
    set_align_message(CANCELLED_MESSAGE);
    return {nvhw::Json(CANCELLED_MESSAGE), 200};
}

// In these states the loop has the camera to itself. The callers ask under operations_mutex_,
// which prepare_alignment also takes before it touches the exposure, so a caller that saw an
// earlier state finishes first.
bool K58640::in_action_state() const {
    const std::string& state = current_state().name;
    return state == "ALIGN" || state == "EXEC_ACTION";
}

void K58640::activate(nvhw::StatusEmitter status_emitter) {
    std::lock_guard lock(operations_mutex_);
    // A new activation withdraws a waiting deactivation. During an action nothing else changes:
    // the emitter and workers in use stay. Outside one, existing workers are kept and only the
    // emitter is replaced.
    deactivation_waits_ = false;
    if (in_action_state()) return;
    status_emitter_.store(
        status_emitter ? std::make_shared<const nvhw::StatusEmitter>(std::move(status_emitter))
                       : nullptr);
    if (!workers_) workers_ = std::make_unique<Workers>();
    active_ = true;
}

void K58640::deactivate() {
    std::lock_guard lock(operations_mutex_);
    if (in_action_state()) {
        // Destroying the workers now would cut off the alignment that uses them; begin_step does
        // it after the action, or on_enter_shutdown if the unit stops.
        deactivation_waits_ = true;
        return;
    }
    deactivate_now();
}

// The caller holds operations_mutex_ and has made sure that no action is running. Resetting
// workers_ stops both workers and drops the frames still queued.
void K58640::deactivate_now() {
    deactivation_waits_ = false;
    active_ = false;
    status_emitter_.store(nullptr);
    logger->info("Deactivating K58640 unit.");
    workers_.reset();
}

// The loop reports a pending action on its way to SHUTDOWN; this covers a unit whose loop
// never ran or does not end in time.
bool K58640::stop() {
    deactivate();
    // Sent before the base's stop, which waits for the loop: an alignment waiting on the
    // controller would hold that up.
    if (const auto link = link_.load()) link->stop_request();
    const bool stopped = NVUnit::stop();
    abandon_pending_action();
    return stopped;
}

void K58640::handle_user_input(const nvhw::Json& data) {
    UserInput input;
    try {
        // Parsed before the lock and before anything is stored, so invalid input changes nothing.
        input = parse<UserInput>(data);
    } catch (const ValidationError&) {
        // The replace handler matters here: without it, dumping text that is not valid UTF-8 would
        // throw from inside the error report.
        logger->error("Could not parse user input: {} for {}",
                      data.dump(-1, ' ', false, nvhw::Json::error_handler_t::replace),
                      serial_number());
        return;
    }
    std::lock_guard lock(operations_mutex_);
    // Input without an exposure clears the earlier one, which brings back the scaled base
    // exposure.
    user_exposure_.store(input.exposure ? std::make_shared<const double>(*input.exposure)
                                        : nullptr);
    stone_type_.store(std::make_shared<const std::string>(std::move(input.stoneType)));
    if (in_action_state()) {
        // The values are already stored; the next entry into IDLE or PREVIEW applies them, and a
        // later input simply overwrites them.
        user_exposure_waits_ = true;
        return;
    }
    try {
        apply_user_exposure();
    } catch (const std::exception& error) {
        // The stored values stay even if the camera refuses them now.
        logger->warning("Could not set the exposure of the user input: {}", error.what());
    }
}

nvhw::cameras::Image K58640::stream() const { return camera_->stream(); }

}  // namespace lv::tw
