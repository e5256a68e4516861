// Definitions that break the engine's rules are refused when declared or built.

#include <gtest/gtest.h>

#include <functional>

#include "fsm/builder.hpp"
#include "probe.hpp"

namespace fsm_test {
namespace {

struct DefinitionCase {
    const char* message;
    std::function<void(fsm::Builder<Probe>&)> declare;
};

const DefinitionCase definition_cases[] = {
    {"no initial state", [](auto& b) { b.state("off", "OFF"); }},
    {"second initial state 'on' after 'off'",
     [](auto& b) {
         b.initial_state("off", "OFF");
         b.initial_state("on", "ON");
     }},
    {"state 'off' is declared twice",
     [](auto& b) {
         b.initial_state("off", "OFF");
         b.state("off", "OFF2");
     }},
    {"state id 'state' is reserved", [](auto& b) { b.initial_state("state", "STATE"); }},
    {"final state 'shutdown' has an outgoing transition shutdown -> off",
     [](auto& b) {
         const auto off = b.initial_state("off", "OFF");
         const auto shutdown = b.final_state("shutdown", "SHUTDOWN");
         b.event("loop", {off.to(shutdown), shutdown.to(off)});
     }},
    {"state 'lost' is not reachable from 'off'",
     [](auto& b) {
         const auto off = b.initial_state("off", "OFF");
         const auto lost = b.state("lost", "LOST");
         b.event("loop", {off.to_itself(), lost.to(off)});
     }},
    {"transition off -> on belongs to no event",
     [](auto& b) {
         const auto off = b.initial_state("off", "OFF");
         const auto on = b.state("on", "ON");
         b.event("loop", {on.to(off)});
         off.to(on);
     }},
    {"guard 'active' of transition off -> off is not bound",
     [](auto& b) {
         const auto off = b.initial_state("off", "OFF");
         b.event("loop", {off.to_itself({.cond = {"active"}})});
     }},
    {"guard 'active' of transition off -> off is not bound",
     [](auto& b) {
         const auto off = b.initial_state("off", "OFF");
         b.event("loop", {off.to_itself({.unless = {"active"}})});
     }},
    {"guard 'stopped' of transition off -> off is not bound",
     [](auto& b) {
         const auto off = b.initial_state("off", "OFF");
         b.cond(b.event("loop", {off.to_itself()}), "stopped");
     }},
    {"callback 'on_enter_on' names no callback of this definition",
     [](auto& b) {
         b.event("loop", {b.initial_state("off", "OFF").to_itself()});
         bind_callbacks(b, {"on"});
     }},
    {"callback 'on_entry_off' names no callback of this definition",
     [](auto& b) {
         b.event("loop", {b.initial_state("off", "OFF").to_itself()});
         b.callback("on_entry_off", [](Probe&) {});
     }},
    {"event 'loop' is declared twice",
     [](auto& b) {
         const auto off = b.initial_state("off", "OFF");
         b.event("loop", {off.to_itself()});
         b.event("loop", {off.to_itself()});
     }},
    {"guard 'a' is bound twice",
     [](auto& b) {
         bind_guards(b, {"a", "a"});
     }},
    {"callback 'on_transition' is bound twice",
     [](auto& b) {
         bind_callbacks(b, {});
         b.callback("on_transition", [](Probe&) {});
     }},
    {"transitions of another definition",
     [](auto& b) {
         fsm::Builder<Probe> other;
         const auto foreign = other.initial_state("off", "OFF").to_itself();
         b.event("loop", {foreign});
     }},
    {"target state of another definition",
     [](auto& b) {
         fsm::Builder<Probe> other;
         b.initial_state("off", "OFF").to(other.initial_state("on", "ON"));
     }},
};

TEST(Definition, BrokenRulesAreRefusedWithAClearMessage) {
    for (const auto& c : definition_cases) {
        SCOPED_TRACE(c.message);
        fsm::Builder<Probe> b;
        try {
            c.declare(b);
            b.build();
            ADD_FAILURE() << "accepted";
        } catch (const fsm::DefinitionError& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

}  // namespace
}  // namespace fsm_test
