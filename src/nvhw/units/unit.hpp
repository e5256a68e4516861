#pragma once
// The base of every instrument unit: a state machine that runs in a loop thread of its own.
//
// A unit model declares its machine once with fsm::Builder (see NVUnit::bind_base) and is
// built like this:
//
//   K47310::K47310(std::string serial_number, nvhw::Json hardware)
//       : NVUnit("K47310", definition(), std::move(serial_number), std::move(hardware)) {
//       ... own fields, open the devices ...
//       enter_initial_state();
//   }
//
// Units live in a std::shared_ptr (the manager makes them so): a running loop thread keeps
// its unit alive, so a unit whose thread outlives stop() is never destroyed under it.
//
// Threads: only the loop thread sends events and runs the callbacks. Other threads call
// start, stop, is_running, status and the model operations, and talk to the unit by setting
// its fields, which the guards read on the next loop step.

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "fsm/builder.hpp"
#include "fsm/machine.hpp"
#include "nvhw/cameras/stream_cache.hpp"
#include "nvhw/logged_object.hpp"
#include "nvhw/units/json.hpp"
#include "nvhw/units/waitable_flag.hpp"

namespace lv {
struct ActionRequest;
}

namespace nvhw {

// Publishes an event with its payload to the browsers (the /lv channel); safe to call from
// any thread. An empty function stands for no emitter.
using StatusEmitter = std::function<void(std::string_view event, const Json& payload)>;

// What a unit answers an action or cancel request with; the routes pass both on unchanged.
struct UnitReply {
    Json body;
    int status_code;
};

// The console line of every unit: time, level, logger, state, message.
inline constexpr std::string_view UNIT_LOG_FORMAT =
    "%(asctime)s :: %(levelname)s :: %(name)s :: %(fsm_state)s :: %(message)s";

class NVUnit : public NVLoggedObject,
               public fsm::Machine,
               public std::enable_shared_from_this<NVUnit> {
  public:
    using Seconds = std::chrono::duration<double>;
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // How long stop() waits for the loop thread to end.
    static constexpr std::chrono::seconds STOP_TIMEOUT{2};

    ~NVUnit() override;

    // The machine of a unit that adds nothing to the base: states OFF (initial), ERROR and
    // SHUTDOWN (final); events to_shutdown, to_error and loop.
    static const fsm::Definition& base_definition();
    // Declares the base machine, guards and callbacks bound, for a model that adds only
    // callbacks of its own.
    template <class Model>
    static void declare_base_machine(fsm::Builder<Model>& builder);

    // Binds the base's guards and callbacks under the names a model's definition uses:
    // guards "shutdown_condition" and "error_condition", callbacks "on_exit_state" and
    // "on_transition". They call the virtual operations below, so a model overrides those
    // instead of binding the names again.
    template <class Model>
    static void bind_base(fsm::Builder<Model>& builder);

    const std::string& serial_number() const noexcept { return serial_number_; }
    const Json& hardware() const noexcept { return hardware_; }
    // "FSM-" and the serial number. The operating system shows its first 15 characters.
    const std::string& thread_name() const noexcept { return thread_name_; }

    // Clears the stop signal and starts the loop thread, which runs the loop with `delay`
    // between steps; returns whether the thread is alive. Throws std::logic_error while the
    // loop thread of an earlier start still runs.
    bool start(Seconds delay = Seconds::zero());
    // A loop thread exists and has not ended.
    bool is_running() const;
    // Sets the stop signal and waits up to STOP_TIMEOUT for the loop thread to end: true when
    // it ended, false when there is no thread or it still runs. Never throws.
    virtual bool stop();

    // The unit status record; a fresh object on every call, so callers may add keys.
    virtual Json status() const;
    // The serial number up to its first "-".
    std::string model_name() const;

    // The operations the service calls on any unit it holds.
    // Makes the unit the active one; it may publish through `status_emitter` until deactivated.
    virtual void activate(StatusEmitter status_emitter) = 0;
    virtual void deactivate() = 0;
    // The latest preview frame; null for a unit without a camera.
    virtual cameras::Image stream() const;
    // A unit that takes no actions refuses them with 400.
    virtual UnitReply handle_action_request(const lv::ActionRequest& request);
    virtual UnitReply cancel_action();
    // A unit without user input ignores it.
    virtual void handle_user_input(const Json& data);
    // Whether a client of the unit wants its data; false for a unit that keeps no such flag.
    virtual bool active() const;
    // The tag identifiers on a tag reader's pad; empty for other units.
    virtual std::set<std::string> current_tags() const;

    // A unit in ERROR or SHUTDOWN runs no action any more; a hardware scan rebuilds it. For
    // such a unit the refusal of an action, 409 "The instrument is in <STATE>; scan the
    // hardware again to rebuild it."; none for a unit in any other state.
    std::optional<UnitReply> out_of_service_refusal() const;

  protected:
    // `class_name` names the logger "nvhw.<class_name>", shared by all units of the class.
    // `definition` declares the events loop, to_error and to_shutdown. `hardware` null stands
    // for an empty record. `clock` times the state publication. Throws std::invalid_argument
    // for an empty serial number ("serial_number must be provided").
    NVUnit(std::string_view class_name, const fsm::Definition& definition,
           std::string serial_number, Json hardware = Json::object(),
           Clock clock = std::chrono::steady_clock::now);

    // Logs "Publishing state: " and the status record with the state's name and a timestamp.
    void log_state(Level level = Level::DEBUG) const;
    // Called once the loop has ended in SHUTDOWN.
    virtual void on_shutdown();
    // Runs at the start of each loop step, before its guards. A model whose guards read flags
    // that other threads change takes one reading of them here for all guards of the step:
    // a flag read anew by each guard may change between two of them, and then no transition
    // of the step passes.
    virtual void begin_step() {}
    // Generic exit callback: publishes the state on the first exit after a change of state at
    // info level, else at most about once a second at debug level.
    virtual void on_exit_state();
    // Generic transition callback: logs a change of state and sets execute_once exactly then.
    virtual void on_transition(const fsm::State& source, const fsm::State& target);
    // Guard of the shutdown transitions: the stop signal is set.
    virtual bool shutdown_condition() const;
    // Guard of the error transitions: with a failure it logs "Error: " and the failure's
    // description and passes; without one (a plain loop step) it fails.
    virtual bool error_condition(std::exception_ptr exception = nullptr);

    // The unit's events; sent by the loop thread only.
    void loop();
    void to_error(std::exception_ptr exception);
    void to_shutdown();

    // True while the transition just taken changed the state. Loop thread only.
    bool execute_once = false;
    WaitableFlag stop_event;

  private:
    // The loop: steps until the stop signal, then SHUTDOWN. Failures of to_error and of the
    // final to_shutdown leave it.
    void run(Seconds delay);
    // The loop thread: run, with a failure that leaves it reported on standard error.
    void run_thread(Seconds delay) noexcept;

    const std::string serial_number_;
    const Json hardware_;
    const std::string thread_name_;
    const Clock clock_;
    const fsm::Event loop_event_;
    const fsm::Event to_error_event_;
    const fsm::Event to_shutdown_event_;
    std::chrono::steady_clock::time_point
        last_publication_;  // loop thread only, after construction

    mutable std::mutex thread_mutex_;  // guards thread_ against concurrent start, stop and reads
    std::thread thread_;
    WaitableFlag loop_ended_;
};

template <class Model>
void NVUnit::declare_base_machine(fsm::Builder<Model>& builder) {
    const auto off = builder.initial_state("off", "OFF");
    const auto error = builder.state("error", "ERROR");
    const auto shutdown = builder.final_state("shutdown", "SHUTDOWN");
    const auto to_shutdown = builder.event("to_shutdown", {off.to(shutdown), error.to(shutdown)});
    const auto to_error = builder.event("to_error", {off.to(error)});
    builder.event("loop", {off.to_itself(), to_error, error.to_itself(), to_shutdown});
    builder.cond(to_shutdown, "shutdown_condition");
    builder.cond(to_error, "error_condition");
    bind_base(builder);
}

template <class Model>
void NVUnit::bind_base(fsm::Builder<Model>& builder) {
    builder.guard("shutdown_condition",
                  [](const NVUnit& unit) { return unit.shutdown_condition(); });
    builder.guard("error_condition", [](NVUnit& unit, const fsm::EventData& data) {
        return unit.error_condition(data.exception);
    });
    builder.callback("on_exit_state", [](NVUnit& unit) { unit.on_exit_state(); });
    builder.callback("on_transition", [](NVUnit& unit, const fsm::EventData& data) {
        unit.on_transition(data.source, data.target);
    });
}

}  // namespace nvhw
