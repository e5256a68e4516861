#pragma once
// An immutable machine definition: states, transitions with their guards, events and the
// callbacks bound by name. fsm::Builder makes one per model class; all machines of the class
// share it, and it may be read from any thread. Machines refer to it, so it stays where it is
// while they live (a function-local static serves).

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "fsm/state.hpp"

namespace fsm {

class Definition;
class Machine;

// An event of one definition, looked up once by name: `definition.event("loop")`.
class Event {
  public:
    std::string_view name() const noexcept;

  private:
    friend class Definition;
    friend class Machine;
    Event(const Definition& definition, std::size_t index)
        : definition_(&definition), index_(index) {}

    const Definition* definition_;
    std::size_t index_;
};

namespace detail {
using Guard = std::function<bool(Machine&, const EventData&)>;
using Callback = std::function<void(Machine&, const EventData&)>;
}  // namespace detail

class Definition {
  public:
    Definition(Definition&&) = default;
    Definition& operator=(Definition&&) = delete;

    // Throw std::invalid_argument for a name the definition does not declare.
    const State& state(std::string_view id) const;
    Event event(std::string_view name) const;

  private:
    friend class DefinitionBuilder;
    friend class Event;
    friend class Machine;
    Definition() = default;

    // One guard of a transition: passes when the guard returns `expected`.
    struct GuardCheck {
        std::size_t guard;
        bool expected;
    };
    struct Transition {
        std::size_t source;
        std::size_t target;
        std::vector<GuardCheck> checks;  // cond, then unless, then the group guards
    };
    struct EventMembers {
        std::string name;
        std::vector<bool> members;  // by transition index
    };
    struct StateCallbacks {
        detail::Callback on_enter;
        detail::Callback on_exit;
    };

    std::vector<State> states_;
    std::size_t initial_ = 0;
    std::vector<Transition> transitions_;
    std::vector<std::vector<std::size_t>> outgoing_;  // by state, in declaration order
    std::vector<EventMembers> events_;
    std::vector<detail::Guard> guards_;
    std::vector<StateCallbacks> state_callbacks_;  // by state
    detail::Callback on_exit_state_;
    detail::Callback on_transition_;
    std::function<bool(const Machine&)> fits_model_;  // the machine is of the model bound here
};

}  // namespace fsm
