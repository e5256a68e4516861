#include "fsm/machine.hpp"

#include <stdexcept>
#include <string>

namespace fsm {

// Holds the machine for one send, so that an event sent meanwhile fails loudly instead of
// interleaving its callbacks with the ones in progress.
class Machine::Busy {
  public:
    Busy(std::atomic<bool>& busy, std::string_view event) : busy_(busy) {
        if (busy_.exchange(true)) {
            throw std::logic_error("event '" + std::string(event) +
                                   "' sent while another event is being processed");
        }
    }
    ~Busy() { busy_.store(false); }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;

  private:
    std::atomic<bool>& busy_;
};

Machine::Machine(const Definition& definition)
    : definition_(definition), current_(definition.initial_) {}

const State& Machine::current_state() const noexcept {
    return definition_.states_[current_.load()];
}

void Machine::enter_initial_state() {
    const Busy busy(busy_, "");
    enter_initial_once();
}

void Machine::send(std::string_view event, const EventArgs& args) {
    send(definition_.event(event), args);
}

void Machine::send(const Event& event, const EventArgs& args) {
    if (event.definition_ != &definition_) {
        throw std::invalid_argument("event '" + std::string(event.name()) +
                                    "' belongs to another definition");
    }
    const Busy busy(busy_, event.name());
    enter_initial_once();
    const auto& members = definition_.events_[event.index_].members;
    const State& source = current_state();
    for (const std::size_t index : definition_.outgoing_[current_.load()]) {
        if (!members[index]) continue;
        const auto& transition = definition_.transitions_[index];
        const EventData data{args, event.name(), source, definition_.states_[transition.target],
                             source};
        if (guards_pass(transition, data)) return take(transition, data);
    }
    throw TransitionNotAllowed(std::string(event.name()), source);
}

void Machine::enter_initial_once() {
    if (entered_) return;
    if (!definition_.fits_model_(*this)) {
        throw std::logic_error("the machine is not of the model its definition binds");
    }
    entered_ = true;  // a failing enter callback is not run again
    const State& initial = definition_.states_[definition_.initial_];
    run(definition_.state_callbacks_[definition_.initial_].on_enter,
        {{}, "", initial, initial, initial});
}

bool Machine::guards_pass(const Definition::Transition& transition, const EventData& data) {
    for (const auto& check : transition.checks) {
        if (definition_.guards_[check.guard](*this, data) != check.expected) return false;
    }
    return true;
}

void Machine::take(const Definition::Transition& transition, const EventData& leaving) {
    run(definition_.on_exit_state_, leaving);
    run(definition_.state_callbacks_[transition.source].on_exit, leaving);
    run(definition_.on_transition_, leaving);
    current_.store(transition.target);
    const EventData entering{leaving, leaving.event, leaving.source, leaving.target,
                             leaving.target};
    run(definition_.state_callbacks_[transition.target].on_enter, entering);
}

void Machine::run(const detail::Callback& callback, const EventData& data) {
    if (callback) callback(*this, data);
}

}  // namespace fsm
