#pragma once
// The engine's errors.

#include <stdexcept>
#include <string>

#include "fsm/state.hpp"

namespace fsm {

// A definition that breaks the engine's rules (found when it is declared or built).
class DefinitionError : public std::logic_error {
  public:
    using std::logic_error::logic_error;
};

// No transition of the current state passed for the event; the machine is unchanged.
class TransitionNotAllowed : public std::runtime_error {
  public:
    TransitionNotAllowed(std::string event, State state);

    const std::string& event() const noexcept { return event_; }
    const State& state() const noexcept { return state_; }

  private:
    std::string event_;
    State state_;
};

}  // namespace fsm
