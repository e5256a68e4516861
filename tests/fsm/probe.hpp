#pragma once
// A test machine whose guards read named flags and whose callbacks record their name with the
// state current when they ran, so that a test sees what ran and in which order. Any guard or
// callback can be made to throw.

#include <initializer_list>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "fsm/builder.hpp"

namespace fsm_test {

class Failure : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class Probe : public fsm::Machine {
  public:
    explicit Probe(const fsm::Definition& definition) : Machine(definition) {}

    std::map<std::string, bool> flags;  // what each guard gives, by guard name
    std::vector<std::string> calls;     // "<guard>?" and "<callback>@<state id>", in order
    std::string failing;                // the guard or callback that throws Failure

    void record(std::string call, const std::string& name) {
        calls.push_back(std::move(call));
        if (name == failing) throw Failure(name + " failed");
    }
};

inline void bind_guards(fsm::Builder<Probe>& b, std::initializer_list<std::string> names) {
    for (const auto& name : names) {
        b.guard(name, [name](Probe& probe) {
            probe.record(name + "?", name);
            return probe.flags[name];
        });
    }
}

// Binds on_exit_state, on_transition and the enter and exit callbacks of the given states.
inline void bind_callbacks(fsm::Builder<Probe>& b, std::initializer_list<std::string> state_ids) {
    std::vector<std::string> names{"on_exit_state", "on_transition"};
    for (const auto& id : state_ids) {
        names.push_back("on_enter_" + id);
        names.push_back("on_exit_" + id);
    }
    for (const auto& name : names) {
        b.callback(name, [name](Probe& probe) {
            probe.record(name + "@" + probe.current_state().id, name);
        });
    }
}

// OFF (initial) and ON; "go" takes OFF to ON when guard "a" passes, and ON to itself.
inline fsm::Definition switch_definition() {
    fsm::Builder<Probe> b;
    const auto off = b.initial_state("off", "OFF");
    const auto on = b.state("on", "ON");
    b.event("go", {off.to(on, {.cond = {"a"}}), on.to_itself()});
    bind_guards(b, {"a"});
    bind_callbacks(b, {"off", "on"});
    return b.build();
}

}  // namespace fsm_test
