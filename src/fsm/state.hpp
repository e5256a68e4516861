#pragma once
// A state of a machine definition, and the data an event hands to guards and callbacks.

#include <exception>
#include <string>
#include <string_view>

namespace fsm {

struct State {
    std::string id;    // lower case; names the state's callbacks: on_enter_<id>, on_exit_<id>
    std::string name;  // display name, what status records and logs show
    bool initial = false;
    bool final = false;  // has no outgoing transitions

    // The flags follow from the definition, so identity is identifier and display name.
    friend bool operator==(const State& a, const State& b) {
        return a.id == b.id && a.name == b.name;
    }
};

// What the sender of an event passes along: `send(to_error, {.exception = e})`.
struct EventArgs {
    std::exception_ptr exception;  // the failure `to_error` reports; null when none was given
};

// What a guard or callback may ask for, next to the sender's arguments.
struct EventData : EventArgs {
    std::string_view event;  // the event being sent; empty for the initial entry
    const State& source;
    const State& target;
    const State& state;  // the current state while the guard or callback runs
};

}  // namespace fsm
