#pragma once
// The unit model of the end-to-end tests, registered as "KTEST": the base machine, a preview
// stream of 400 x 300 frames that change every frame interval, and a journal of the model
// operations the service called, shown in its status record:
//   "state", "active", "calls" (e.g. "activate", "handle_user_input {...}"), and
//   "stream_calls", and "stream_callers": which preview tasks called stream, in order, each run
//   of calls by one task written once (two tasks at work alternate: [1, 2, 1, 2, ...]).
// Hardware record: "frame_interval_ms" (default 33), "frames" (false: stream gives none).
// Activation makes the loop thread send the status through the emitter once.

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "nvhw/units/unit.hpp"

namespace testbed {

class FrameTestUnit : public nvhw::NVUnit {
  public:
    FrameTestUnit(std::string serial_number, nvhw::Json hardware);

    nvhw::Json status() const override;
    void activate(nvhw::StatusEmitter status_emitter) override;
    void deactivate() override;
    nvhw::cameras::Image stream() const override;
    // Accepts with 202 and the action and the length of the token it got.
    nvhw::UnitReply handle_action_request(const lv::ActionRequest& request) override;
    nvhw::UnitReply cancel_action() override;
    void handle_user_input(const nvhw::Json& data) override;
    bool active() const override { return active_; }

    // The next loop step fails, which moves the unit to ERROR.
    void fail_next_step() { fail_next_step_ = true; }

  protected:
    void on_exit_state() override;

  private:
    static const fsm::Definition& definition();
    void record(std::string call) const;

    const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    const std::chrono::milliseconds frame_interval_;
    const std::vector<nvhw::cameras::Image> frames_;  // shown in turn; empty: no stream
    std::atomic<bool> active_{false};
    std::atomic<bool> status_due_{false};
    std::atomic<bool> fail_next_step_{false};

    mutable std::mutex mutex_;
    nvhw::StatusEmitter status_emitter_;
    mutable std::vector<std::string> calls_;
    mutable std::vector<int> stream_callers_;
    mutable int stream_calls_ = 0;
};

}  // namespace testbed
