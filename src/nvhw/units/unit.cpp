#include "nvhw/units/unit.hpp"

#include <pthread.h>

#include <iostream>
#include <stdexcept>
#include <utility>

#include "nvhw/describe.hpp"
#include "nvhw/log_formatter.hpp"
#include "nvhw/units/unit_logger_adapter.hpp"

namespace nvhw {
namespace {

// The operating system keeps at most 15 characters of a thread's name.
constexpr std::size_t SYSTEM_THREAD_NAME_LENGTH = 15;

std::string checked_serial_number(std::string serial_number) {
    if (serial_number.empty()) throw std::invalid_argument("serial_number must be provided");
    return serial_number;
}

double seconds_since_epoch() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

UnitReply unsupported(const std::string& serial_number, std::string_view what) {
    return {
        Json{{"message", "Unit " + serial_number + " does not support " + std::string(what) + "."}},
        400};
}

}  // namespace

NVUnit::NVUnit(std::string_view class_name, const fsm::Definition& definition,
               std::string serial_number, Json hardware, Clock clock)
    : NVLoggedObject(class_name),
      Machine(definition),
      serial_number_(checked_serial_number(std::move(serial_number))),
      hardware_(hardware.is_null() ? Json::object() : std::move(hardware)),
      thread_name_("FSM-" + serial_number_),
      clock_(std::move(clock)),
      loop_event_(definition.event("loop")),
      to_error_event_(definition.event("to_error")),
      to_shutdown_event_(definition.event("to_shutdown")),
      last_publication_(clock_()) {
    log_formatter(std::make_shared<NVFixedWidthFormatter>(UNIT_LOG_FORMAT));
    add_log_adapter<NVUnitLoggerAdapter>(static_cast<const fsm::Machine&>(*this));
}

// The loop thread holds a reference to its unit, so the unit is destroyed either on another
// thread once the loop thread has let go of it (the join is immediate), or on the loop
// thread itself as it ends, which cannot join itself.
NVUnit::~NVUnit() {
    if (!thread_.joinable()) return;
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
    } else {
        thread_.join();
    }
}

const fsm::Definition& NVUnit::base_definition() {
    static const fsm::Definition definition = [] {
        fsm::Builder<NVUnit> b;
        declare_base_machine(b);
        return b.build();
    }();
    return definition;
}

bool NVUnit::start(Seconds delay) {
    std::lock_guard lock(thread_mutex_);
    if (thread_.joinable()) {
        if (!loop_ended_.is_set())
            throw std::logic_error("The loop thread of unit " + serial_number_ + " still runs");
        thread_.join();
    }
    stop_event.clear();
    loop_ended_.clear();
    thread_ = std::thread([self = shared_from_this(), delay] { self->run_thread(delay); });
    return !loop_ended_.is_set();
}

bool NVUnit::is_running() const {
    std::lock_guard lock(thread_mutex_);
    return thread_.joinable() && !loop_ended_.is_set();
}

bool NVUnit::stop() {
    stop_event.set();
    {
        std::lock_guard lock(thread_mutex_);
        if (!thread_.joinable()) return false;
    }
    if (!loop_ended_.wait_for(STOP_TIMEOUT)) {
        logger->warning("FSM thread did not stop gracefully.");
        return false;
    }
    logger->info("FSM thread stopped successfully.");
    return true;
}

void NVUnit::run_thread(Seconds delay) noexcept {
    pthread_setname_np(pthread_self(), thread_name_.substr(0, SYSTEM_THREAD_NAME_LENGTH).c_str());
    try {
        run(delay);
    } catch (...) {
        std::cerr << ("Exception in thread " + thread_name_ + ": " +
                      describe(std::current_exception()) + "\n")
                  << std::flush;
    }
    loop_ended_.set();
}

void NVUnit::run(Seconds delay) {
    while (!stop_event.is_set()) {
        try {
            loop();
            stop_event.wait_for(delay);
        } catch (...) {
            to_error(std::current_exception());
        }
    }
    // A step that ran while the stop was being requested may already have taken the unit to
    // its final state; that is the end of a normal stop, not a failure.
    if (!current_state().final) to_shutdown();
    on_shutdown();
}

void NVUnit::log_state(Level level) const {
    if (!logger->is_enabled_for(level)) return;
    Json record = status();
    record["state"] = current_state().name;
    record["timestamp"] = seconds_since_epoch();
    logger->log(level, "Publishing state: {}",
                record.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void NVUnit::on_shutdown() { logger->info("Shutting down..."); }

void NVUnit::on_exit_state() {
    const auto now = clock_();
    if (!execute_once && now - last_publication_ <= std::chrono::seconds(1)) return;
    log_state(execute_once ? Level::INFO : Level::DEBUG);
    last_publication_ = now;
}

void NVUnit::on_transition(const fsm::State& source, const fsm::State& target) {
    execute_once = !(source == target);
    if (execute_once) logger->info("Transitioning from {} to {}", source.name, target.name);
}

bool NVUnit::shutdown_condition() const { return stop_event.is_set(); }

bool NVUnit::error_condition(std::exception_ptr exception) {
    if (!exception) return false;
    logger->error("Error: {}", describe(exception));
    return true;
}

void NVUnit::loop() {
    begin_step();
    send(loop_event_);
}

void NVUnit::to_error(std::exception_ptr exception) {
    send(to_error_event_, {.exception = std::move(exception)});
}

void NVUnit::to_shutdown() { send(to_shutdown_event_); }

Json NVUnit::status() const {
    return Json{{"model", model_name()}, {"serial_number", serial_number_}};
}

std::string NVUnit::model_name() const {
    return serial_number_.substr(0, serial_number_.find('-'));
}

cameras::Image NVUnit::stream() const { return nullptr; }

UnitReply NVUnit::handle_action_request(const lv::ActionRequest&) {
    return unsupported(serial_number_, "actions");
}

UnitReply NVUnit::cancel_action() { return unsupported(serial_number_, "cancelling actions"); }

void NVUnit::handle_user_input(const Json&) {}

bool NVUnit::active() const { return false; }

std::set<std::string> NVUnit::current_tags() const { return {}; }

std::optional<UnitReply> NVUnit::out_of_service_refusal() const {
    const std::string& state = current_state().name;
    if (state != "ERROR" && state != "SHUTDOWN") return std::nullopt;
    return UnitReply{Json{{"message", "The instrument is in " + state +
                                          "; scan the hardware again to rebuild it."}},
                     409};
}

}  // namespace nvhw
