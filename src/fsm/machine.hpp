#pragma once
// The running part of a state machine. A model class derives from Machine, hands it the
// definition it declared once (see builder.hpp) and sends events by name or by handle.
//
// Sending an event tries the current state's outgoing transitions that belong to the event, in
// declaration order, and takes the first whose guards all pass. Taking it runs on_exit_state,
// on_exit_<source>, on_transition, makes the target current and runs on_enter_<target>;
// a self-transition runs them all too. A failure in a guard or callback reaches the sender and
// leaves the steps already done done (an enter callback that throws finds the target current).
//
// Threads: send events from one thread only (a unit's loop thread); a send that begins while
// another is running, from a callback or from a second thread, fails with std::logic_error.
// current_state() may be read from any thread.

#include <atomic>
#include <cstddef>
#include <string_view>

#include "fsm/definition.hpp"
#include "fsm/errors.hpp"
#include "fsm/state.hpp"

namespace fsm {

class Machine {
  public:
    virtual ~Machine() = default;
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    const Definition& definition() const noexcept { return definition_; }
    const State& current_state() const noexcept;

    // Runs the initial state's enter callback, only once. A model's constructor cannot run it
    // (the model is not complete while its base is built), so the model's constructor or its
    // factory calls this at its end; otherwise the first send does it before its own work.
    void enter_initial_state();

    // Throw TransitionNotAllowed when no transition passes, std::invalid_argument for an
    // event of another definition or an unknown name, and whatever a guard or callback throws.
    void send(const Event& event, const EventArgs& args = {});
    void send(std::string_view event, const EventArgs& args = {});

  protected:
    explicit Machine(const Definition& definition);

  private:
    class Busy;

    void enter_initial_once();
    bool guards_pass(const Definition::Transition& transition, const EventData& data);
    void take(const Definition::Transition& transition, const EventData& leaving);
    void run(const detail::Callback& callback, const EventData& data);

    const Definition& definition_;
    std::atomic<std::size_t> current_;
    std::atomic<bool> busy_{false};
    bool entered_ = false;
};

}  // namespace fsm
