/*
 * Drives a camera unit through a state machine: idle until activated, previewing until the diamond
 * is centred, ready, then executing an action. The guards read flags that begin_step copies, while
 * requests arrive through action_data_, a slot holding at most one pending action. Whoever claims
 * an action first, the loop to run it or another path to refuse it, is the one that reports on it.
 * Running an action captures and crops an image, then queues the backend call on posting_worker_,
 * so the state machine does not wait for the answer.
 */
#include "lv/ql/k47310.hpp"

#include <opencv2/core.hpp>
#include <optional>
#include <utility>

#include "lv/action_outcome.hpp"
#include "lv/backend_submission.hpp"
#include "lv/contours.hpp"
#include "lv/exposure.hpp"
#include "lv/hardware_record.hpp"
#include "lv/ql/preview_proc.hpp"
#include "lv/submission_exposure.hpp"
#include "nvhw/cameras/daheng.hpp"
#include "nvhw/units/unit_manager.hpp"

namespace lv::ql {
namespace {

// A namespace-scope object, so its constructor runs at program start-up; the three names share
// this one class.
const nvhw::UnitRegistrar<K47310> registrar{"K47310", "K47311", "K47312"};

constexpr double PREVIEW_FPS = 10;
constexpr double CROP_THRESHOLD = 90;
constexpr double CROP_FUNDGE = 2.2;

// Sent with status 409 to the requester of an action that was dropped while pending.
constexpr const char* REPLACED_BEFORE_RUNNING =
    "A later action request replaced this one before it could run.";
constexpr const char* DISCARDED_BEFORE_RUNNING =
    "A refused action request discarded this one before it could run.";

Registrations registrations_of(const ActionParams& params) {
    // Parameters of another kind carry no registrations, and an empty value goes into the
    // submission.
    if (const auto* fp = std::get_if<FPActionParams>(&params))
        return {fp->first_registration, fp->second_registration};
    return {};
}

}  // namespace

// The initialisers read this->hardware(), because the parameter of the same name has been moved
// into NVUnit by then.
K47310::K47310(std::string serial_number, nvhw::Json hardware)
    : NVUnit("K47310", definition(), std::move(serial_number), std::move(hardware)),
      base_exposure_(base_exposure(this->hardware())),
      camera_(std::make_unique<nvhw::cameras::DahengCamera>(first_camera_sn(this->hardware()))),
      stone_type_(std::make_shared<const std::string>("diamond")) {
    camera_->feature("ExposureTime").set(base_exposure_);
    // Comes last, when the members that the state callbacks use have been constructed.
    enter_initial_state();
}

K47310::~K47310() = default;

// Each state's outgoing transitions are tried in the order they are declared here: the
// camera-lost, stop and failure groups come first, then the normal flow of `loop`.
const fsm::Definition& K47310::definition() {
    // Built once, on first use, and shared by the units of this class, which is why guards and
    // callbacks receive the unit instead of capturing one.
    static const fsm::Definition definition = [] {
        fsm::Builder<K47310> b;
        const auto off = b.initial_state("off", "OFF");
        const auto boot = b.state("boot", "BOOT");
        const auto idle = b.state("idle", "IDLE");
        const auto preview = b.state("preview", "PREVIEW");
        const auto ready = b.state("ready", "READY");
        const auto exec_action = b.state("exec_action", "EXEC_ACTION");
        const auto camera_disconnected = b.state("camera_disconnected", "CAMERA_DISCONNECTED");
        const auto error = b.state("error", "ERROR");
        const auto shutdown = b.final_state("shutdown", "SHUTDOWN");

        // OFF and BOOT are left out, so a missing camera does not divert a unit before it reaches
        // IDLE.
        const auto to_camera_disconnected =
            b.event("to_camera_disconnected",
                    {idle.to(camera_disconnected), preview.to(camera_disconnected),
                     ready.to(camera_disconnected), exec_action.to(camera_disconnected),
                     camera_disconnected.to_itself(), error.to(camera_disconnected)});
        const auto to_shutdown = b.event(
            "to_shutdown", {off.to(shutdown), boot.to(shutdown), idle.to(shutdown),
                            preview.to(shutdown), ready.to(shutdown), exec_action.to(shutdown),
                            camera_disconnected.to(shutdown), error.to(shutdown)});
        // ERROR itself is not a source here; the last entry of `loop` keeps the unit there unless
        // a camera-lost or stop transition applies first.
        const auto to_error = b.event(
            "to_error", {off.to(error), boot.to(error), idle.to(error), preview.to(error),
                         ready.to(error), exec_action.to(error), camera_disconnected.to(error)});
        // clang-format off
        b.event("loop", {
            to_camera_disconnected, to_shutdown, to_error,
            off.to(boot),
            boot.to(idle),
            idle.to_itself({.unless = {"active"}}),
            idle.to(preview, {.cond = {"active"}}),
            preview.to_itself({.cond = {"active"}, .unless = {"diamond_centered"}}),
            preview.to(ready, {.cond = {"active", "diamond_centered"}}),
            preview.to(idle, {.unless = {"active"}}),
            ready.to(idle, {.unless = {"active"}}),
            ready.to(preview, {.cond = {"active"}, .unless = {"diamond_centered"}}),
            ready.to_itself({.cond = {"active", "diamond_centered"}, .unless = {"action_request"}}),
            ready.to(exec_action, {.cond = {"active", "diamond_centered", "action_request"}}),
            exec_action.to(preview),
            camera_disconnected.to(shutdown),
            error.to_itself(),
        });
        // clang-format on
        b.cond(to_camera_disconnected, "camera_disconnected_condition");
        b.cond(to_shutdown, "shutdown_condition");
        b.cond(to_error, "error_condition");

        // The stop and failure conditions named above get no guard in this class; they are left to
        // the base's bindings.
        bind_base(b);
        // Apart from the camera probe, these guards read the copied step flags, which keeps
        // opposite conditions exclusive. In READY exactly one normal transition then fits:
        // inactive goes to IDLE, active but off centre to PREVIEW, centred without a request
        // stays, and centred with a request goes to EXEC_ACTION.
        b.guard("camera_disconnected_condition",
                [](const K47310& unit) { return !unit.camera_connected(); })
            .guard("active", [](const K47310& unit) { return unit.step_flags_.active; })
            .guard("diamond_centered", [](const K47310& unit) { return unit.step_flags_.centered; })
            .guard("action_request",
                   [](const K47310& unit) { return unit.step_flags_.action_request; });
        b.callback("on_enter_preview", &K47310::on_enter_preview)
            .callback("on_enter_camera_disconnected", &K47310::on_enter_camera_disconnected)
            .callback("on_enter_exec_action", &K47310::on_enter_exec_action)
            .callback("on_exit_exec_action", &K47310::on_exit_exec_action)
            .callback("on_enter_error", &K47310::on_enter_error)
            .callback("on_enter_shutdown", &K47310::on_enter_shutdown);
        return b.build();
    }();
    return definition;
}

// Probes the camera by reading a feature, as no connection flag is kept here. A std::exception
// from the read means the camera is lost. status calls this too, so asking for the status also
// touches the camera.
bool K47310::camera_connected() const {
    try {
        camera_->feature("ExposureTime").get();
        return true;
    } catch (const std::exception& error) {
        logger->warning("Camera connection error: {}. Attempting to reconnect...", error.what());
        return false;
    }
}

nvhw::Json K47310::status() const {
    nvhw::Json record = NVUnit::status();
    // Loaded once, so that the null test and the id concern the same action even if a request
    // replaces it in between.
    const auto action = action_data_.load();
    record["active"] = active_ ? 1 : 0;
    record["state"] = current_state().name;
    record["camera_connected"] = camera_connected() ? 1 : 0;
    record["current_transaction_id"] = action && action->request.transaction_id
                                           ? nvhw::Json(*action->request.transaction_id)
                                           : nvhw::Json(nullptr);
    record["metadata"] = {{"diamond_centered", flags_->centered()},
                          {"lid_closed", true},
                          {"diam_in_bounds", flags_->diam_in_bounds()},
                          {"image_has_changes", flags_->diam_has_changes()}};
    return record;
}

void K47310::begin_step() {
    // activate, deactivate and handle_action_request may change the live values while a step is
    // under way; the copy gives its guards one consistent view.
    step_flags_ = {
        .active = active_, .centered = diamond_centered(), .action_request = action_request()};
}

// take_changes stands first in the condition so that short-circuiting cannot skip it: changes are
// collected on each exit, even when a status is already owed.
void K47310::on_exit_state() {
    // Kept until there is an emitter, so that the browser that activates the unit learns of
    // the change, as the status of the moment.
    status_unsent_ = flags_->take_changes() || execute_once || status_unsent_;
    if (status_unsent_) {
        if (const auto emitter = status_emitter_.load()) {
            (*emitter)("status", status());
            // Cleared after the emitter has returned, so a status whose sending throws is still
            // owed.
            status_unsent_ = false;
        }
    }
    NVUnit::on_exit_state();
}

void K47310::on_enter_preview() {
    // A stream that is already delivering is left alone. run_action switches streaming off, and
    // the way back from EXEC_ACTION leads through here to start it again.
    if (camera_->stream()) return;
    // The callback receives the same flags_ object that status and on_exit_state read, which links
    // the frame processing to the state machine.
    camera_->streaming_on(
        nvhw::cameras::wrap_callback_partial(ql_preview_proc, camera_->frame_cache(), flags_),
        PREVIEW_FPS);
}

// A reconnected camera gets the exposure for the current stone type again. A failure is swallowed
// so that the loop goes on, and the next probe decides where the unit moves.
void K47310::on_enter_camera_disconnected() {
    try {
        camera_->connect_device();
        set_exposure_for_stone_type();
    } catch (const std::exception& error) {
        if (execute_once)
            logger->error(
                "Failed to reconnect camera: {}. The K47310 unit will remain in the error state.",
                error.what());
    }
}

void K47310::on_enter_exec_action() {
    // Remembered so that on_exit_exec_action can tell this action from one accepted later. The
    // claim fails when a newer request or a stop has already reported the action; nothing is run
    // then.
    running_action_ = action_data_.load();
    if (!running_action_ || !running_action_->claim()) return;
    try {
        run_action(*running_action_);
    } catch (const std::exception& error) {
        // The failure goes on to turn the unit to ERROR; the browser learns of it first.
        report_failure(*running_action_, 500, error.what());
        throw;
    } catch (...) {
        report_failure(*running_action_, 500, "unknown failure");
        throw;
    }
}

// Only the action that ran is cleared: one accepted meanwhile stays pending.
void K47310::on_exit_exec_action() {
    action_data_.replace_if(running_action_, nullptr);
    running_action_ = nullptr;
}

// Neither state is ever left for one that runs actions.
void K47310::on_enter_error() { abandon_pending_action(); }

// The final status is announced here, as SHUTDOWN is never left; before the camera is closed,
// whose probe would then fail.
void K47310::on_enter_shutdown() {
    abandon_pending_action();
    if (const auto emitter = status_emitter_.load()) (*emitter)("status", status());
    camera_->disconnect_device();
}

// The current emitter is preferred, so a browser that activated the unit after the request gets
// the result. Once deactivate has cleared it, the one held since acceptance serves, which is empty
// if there was none.
nvhw::StatusEmitter K47310::result_emitter(const QLAction& action) const {
    const auto emitter = status_emitter_.load();
    return emitter ? *emitter : action.accepted_emitter;
}

void K47310::report_failure(const QLAction& action, int status_code,
                            const std::string& error) const {
    report_action_failure(*logger, result_emitter(action), action.request.action, status_code,
                          error);
}

void K47310::abandon_pending_action() {
    // The exchange empties the slot in one step, so two callers cannot both take the action. The
    // claim then fails for an action that is already running, which reports its own result.
    const auto action = action_data_.exchange(nullptr);
    if (action && action->claim()) report_failure(*action, 503, STOPPED_BEFORE_RUNNING);
}

// An action that is running has been claimed already and gets its own result.
void K47310::report_dropped(const std::shared_ptr<const QLAction>& action,
                            const std::string& why) const {
    if (action && action->claim()) report_failure(*action, 409, why);
}

// The order matters: streaming stops before single captures, and the stone type's exposure is set
// before the first of them. That first image supplies the table colour from which the exposure is
// corrected, with further captures made through the lambda if needed.
void K47310::run_action(const QLAction& action) {
    camera_->streaming_off();
    stone_type_.store(std::make_shared<const std::string>(stone_type_of(action.params)));
    set_exposure_for_stone_type();
    const cv::Mat first = capture();
    const cv::Mat image = correct_submission_exposure(
        *camera_, first, get_avg_table_color(first, get_largest_cnt(first)),
        [this] { return capture(); }, *logger);
    cv::Mat upside_down;  // the camera's pixels are shared and stay as they are
    cv::flip(image, upside_down, 0);

    const ActionRequest& request = action.request;
    // The call holds its own data, since the job runs on another thread and may outlive the
    // action. The exposure is read back from the camera after the correction, so the submission
    // does not report the earlier setting.
    BackendCall call{
        .url = action_url(request.url, request.action),
        .token = request.token.value_or(""),
        .image = crop_to_largest_cnt(upside_down, CROP_THRESHOLD, CROP_FUNDGE),
        .body = submission_body({.device_type = model_name(),
                                 .transaction_id = request.transaction_id,
                                 .device_id = camera_->device_sn().value_or(""),
                                 .exposure = camera_->feature("ExposureTime").get<double>(),
                                 .stone_type = stone_type_of(action.params),
                                 .registrations = registrations_of(action.params)}),
        .status_emitter = result_emitter(action),
        .action = request.action,
    };
    // Returns at once, so EXEC_ACTION can end before the backend has answered. If the worker has
    // stopped, post throws and on_enter_exec_action reports a 500.
    posting_worker_.post([call = std::move(call)] { post_to_backend(call); });
}

cv::Mat K47310::capture() {
    const nvhw::cameras::Image image = camera_->capture_image();
    // An empty result becomes an exception, so run_action need not test its images; the requester
    // receives it as a 500.
    if (!image) throw NoImageError(camera_->device_sn().value_or(""));
    // Copying a cv::Mat copies the header, not the pixels, so callers must not write into the
    // result.
    return *image;
}

void K47310::set_exposure_for_stone_type() {
    // Scaled from base_exposure_ and not from the camera's present value, so repeated calls do not
    // compound.
    camera_->feature("ExposureTime").set(get_scaled_exposure(base_exposure_, *stone_type_.load()));
}

nvhw::UnitReply K47310::handle_action_request(const ActionRequest& request) {
    if (auto refusal = out_of_service_refusal()) return *refusal;
    try {
        const auto emitter = status_emitter_.load();
        const auto action = std::make_shared<const QLAction>(
            request, parse_action_params(request.action, request.params),
            emitter ? *emitter : nvhw::StatusEmitter());
        // Parsing has succeeded by now. The exchange publishes the new action and takes out the
        // old one in a single step; the old one gets a 409 unless it has been claimed already.
        report_dropped(action_data_.exchange(action), REPLACED_BEFORE_RUNNING);
        // The unit may have reached ERROR or SHUTDOWN since the check, too late to see the
        // action: it is refused unless the unit has already reported it.
        if (auto refusal = out_of_service_refusal(); refusal && action->claim()) {
            action_data_.replace_if(action, nullptr);
            return *refusal;
        }
        // Also reached when the unit went out of service but claimed the action first; its failure
        // then travels through the emitter.
        return {nvhw::Json{{"message", "Action request accepted."}}, 200};
    } catch (const std::exception& error) {
        // A request that fails to parse also withdraws the action that was waiting before it,
        // which is told so with a 409.
        report_dropped(action_data_.exchange(nullptr), DISCARDED_BEFORE_RUNNING);
        return refuse_action_request(*logger, error);
    }
}

nvhw::UnitReply K47310::cancel_action() { return {nvhw::Json("Not implemented"), 200}; }

void K47310::activate(nvhw::StatusEmitter status_emitter) {
    // The emitter is stored before active_ is set, so a step that sees the unit active can find
    // it. An empty function is stored as null, so a non-null pointer can be called without a
    // further test.
    status_emitter_.store(
        status_emitter ? std::make_shared<const nvhw::StatusEmitter>(std::move(status_emitter))
                       : nullptr);
    active_ = true;
}

void K47310::deactivate() {
    active_ = false;
    status_emitter_.store(nullptr);
    logger->info("Deactivating K47310 unit.");
}

// The loop reports a pending action on its way to SHUTDOWN; this covers a unit whose loop
// never ran or does not end in time.
bool K47310::stop() {
    // Clears the emitter first, so a failure reported from here on goes to the emitter the action
    // was accepted with.
    deactivate();
    const bool stopped = NVUnit::stop();
    abandon_pending_action();
    return stopped;
}

void K47310::handle_user_input(const nvhw::Json& data) {
    std::string stone_type;
    try {
        // parse returns a complete record or throws, so bad input leaves the stone type and the
        // exposure as they were.
        stone_type = parse<UserInput>(data).stoneType;
    } catch (const ValidationError&) {
        // The replace handler substitutes invalid UTF-8 in the dump; the default one would throw
        // from inside this catch block.
        logger->error("Could not parse user input: {} for {}",
                      data.dump(-1, ' ', false, nvhw::Json::error_handler_t::replace),
                      serial_number());
        return;
    }
    stone_type_.store(std::make_shared<const std::string>(std::move(stone_type)));
    set_exposure_for_stone_type();
}

nvhw::cameras::Image K47310::stream() const { return camera_->stream(); }

}  // namespace lv::ql
