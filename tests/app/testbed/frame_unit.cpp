#include "testbed/frame_unit.hpp"

#include <stdexcept>

#include "lv/records.hpp"
#include "nvhw/units/unit_manager.hpp"
#include "testbed/preview_frames.hpp"

namespace testbed {
namespace {

const nvhw::UnitRegistrar<FrameTestUnit> registrar{"KTEST"};

// Which thread this is, as a small number; a new thread gets a new number even when the
// system hands it the id of one that ended.
int thread_ordinal() {
    static std::atomic<int> threads{0};
    thread_local const int ordinal = ++threads;
    return ordinal;
}

}  // namespace

FrameTestUnit::FrameTestUnit(std::string serial_number, nvhw::Json hardware)
    : NVUnit("FrameTestUnit", definition(), std::move(serial_number), hardware),
      frame_interval_(hardware.value("frame_interval_ms", 33)),
      frames_(hardware.value("frames", true) ? preview_frames()
                                             : std::vector<nvhw::cameras::Image>{}) {
    enter_initial_state();
}

const fsm::Definition& FrameTestUnit::definition() {
    static const fsm::Definition definition = [] {
        fsm::Builder<FrameTestUnit> builder;
        declare_base_machine(builder);
        return builder.build();
    }();
    return definition;
}

void FrameTestUnit::record(std::string call) const {
    const std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
}

nvhw::Json FrameTestUnit::status() const {
    nvhw::Json status = NVUnit::status();
    status["state"] = current_state().name;
    status["active"] = active_.load();
    const std::lock_guard lock(mutex_);
    status["calls"] = calls_;
    status["stream_calls"] = stream_calls_;
    status["stream_callers"] = stream_callers_;
    return status;
}

void FrameTestUnit::activate(nvhw::StatusEmitter status_emitter) {
    record("activate");
    {
        const std::lock_guard lock(mutex_);
        status_emitter_ = std::move(status_emitter);
    }
    active_ = true;
    status_due_ = true;
}

void FrameTestUnit::deactivate() {
    record("deactivate");
    active_ = false;
    const std::lock_guard lock(mutex_);
    status_emitter_ = nullptr;
}

nvhw::cameras::Image FrameTestUnit::stream() const {
    {
        const std::lock_guard lock(mutex_);
        ++stream_calls_;
        const int caller = thread_ordinal();
        if (stream_callers_.empty() || stream_callers_.back() != caller) {
            stream_callers_.push_back(caller);
        }
    }
    if (frames_.empty()) return nullptr;
    const auto slot = (std::chrono::steady_clock::now() - started_) / frame_interval_;
    return frames_[static_cast<std::size_t>(slot) % frames_.size()];
}

nvhw::UnitReply FrameTestUnit::handle_action_request(const lv::ActionRequest& request) {
    record("handle_action_request " + request.action);
    return {{{"accepted", true},
             {"action", request.action},
             {"token_length", request.token ? request.token->size() : 0}},
            202};
}

nvhw::UnitReply FrameTestUnit::cancel_action() {
    record("cancel_action");
    return {"Action cancelled.", 200};
}

void FrameTestUnit::handle_user_input(const nvhw::Json& data) {
    record("handle_user_input " + data.dump());
}

void FrameTestUnit::on_exit_state() {
    if (fail_next_step_.exchange(false)) throw std::runtime_error("the test asked for a failure");
    if (active_ && status_due_.exchange(false)) {
        nvhw::StatusEmitter emitter;
        {
            const std::lock_guard lock(mutex_);
            emitter = status_emitter_;
        }
        if (emitter) emitter("status", status());
    }
    NVUnit::on_exit_state();
}

}  // namespace testbed
