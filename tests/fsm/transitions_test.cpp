// Which transition a send takes and the callbacks that run for it.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "fsm/builder.hpp"
#include "probe.hpp"

namespace fsm_test {
namespace {

using Calls = std::vector<std::string>;

TEST(Transitions, CallbacksRunInOrderAroundTheStateChange) {
    const auto definition = switch_definition();
    Probe probe(definition);
    probe.flags["a"] = true;
    probe.enter_initial_state();
    probe.calls.clear();

    probe.send("go");

    EXPECT_EQ(probe.current_state().name, "ON");
    EXPECT_EQ(probe.calls, (Calls{"a?", "on_exit_state@off", "on_exit_off@off", "on_transition@off",
                                  "on_enter_on@on"}));
}

TEST(Transitions, SelfTransitionRunsExitAndEnterEachTime) {
    const auto definition = switch_definition();
    Probe probe(definition);
    probe.flags["a"] = true;
    probe.send("go");

    for (int round = 0; round < 2; ++round) {
        probe.calls.clear();
        probe.send("go");
        EXPECT_EQ(probe.current_state().name, "ON");
        EXPECT_EQ(probe.calls, (Calls{"on_exit_state@on", "on_exit_on@on", "on_transition@on",
                                      "on_enter_on@on"}));
    }
}

TEST(Transitions, InitialEntryRunsOnlyTheEnterCallbackOnce) {
    const auto definition = switch_definition();
    Probe probe(definition);
    EXPECT_EQ(probe.current_state().name, "OFF");
    EXPECT_TRUE(probe.calls.empty()) << "construction runs no callback";

    probe.enter_initial_state();
    probe.enter_initial_state();

    EXPECT_EQ(probe.calls, (Calls{"on_enter_off@off"}));
}

TEST(Transitions, FirstSendEntersTheInitialStateFirst) {
    const auto definition = switch_definition();
    Probe probe(definition);
    probe.flags["a"] = true;

    probe.send("go");
    probe.send("go");

    EXPECT_EQ(probe.calls.front(), "on_enter_off@off");
    EXPECT_EQ(std::ranges::count(probe.calls, "on_enter_off@off"), 1);
}

// The outgoing transitions of OFF are declared in the order A, B, C, D, and "loop" lists them
// as C, D, B, A; A is the member of "early", declared first as models declare their priority
// groups.
fsm::Definition priority_definition() {
    fsm::Builder<Probe> b;
    const auto off = b.initial_state("off", "OFF");
    const auto a = b.state("a", "A");
    const auto b_state = b.state("b", "B");
    const auto c = b.state("c", "C");
    const auto d = b.state("d", "D");
    const auto early = b.event("early", {off.to(a, {.cond = {"to_a"}})});
    const auto to_b = off.to(b_state, {.cond = {"to_b"}});
    b.event("loop", {off.to(c, {.cond = {"to_c"}}), off.to(d), to_b, early});
    bind_guards(b, {"to_a", "to_b", "to_c"});
    return b.build();
}

TEST(Transitions, FirstPassingTransitionInDeclarationOrderIsTaken) {
    struct Case {
        std::map<std::string, bool> flags;
        std::string taken;
        Calls guards_evaluated;
    };
    const Case cases[] = {
        {{{"to_a", true}, {"to_b", true}, {"to_c", true}}, "A", {"to_a?"}},
        {{{"to_a", false}, {"to_b", true}, {"to_c", true}}, "B", {"to_a?", "to_b?"}},
        {{{"to_a", false}, {"to_b", false}, {"to_c", true}}, "C", {"to_a?", "to_b?", "to_c?"}},
        {{{"to_a", false}, {"to_b", false}, {"to_c", false}}, "D", {"to_a?", "to_b?", "to_c?"}},
    };
    const auto definition = priority_definition();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.taken);
        Probe probe(definition);
        probe.flags = c.flags;
        probe.send("loop");
        EXPECT_EQ(probe.current_state().name, c.taken);
        EXPECT_EQ(probe.calls, c.guards_evaluated);
    }
}

TEST(Transitions, EventTriesOnlyItsOwnMembers) {
    const auto definition = priority_definition();
    Probe probe(definition);
    probe.flags["to_b"] = true;

    EXPECT_THROW(probe.send("early"), fsm::TransitionNotAllowed);
    EXPECT_EQ(probe.calls, (Calls{"to_a?"}));
    EXPECT_EQ(probe.current_state().name, "OFF");
}

TEST(Transitions, NotAllowedNamesEventAndStateAndChangesNothing) {
    const auto definition = switch_definition();
    Probe probe(definition);
    probe.enter_initial_state();
    probe.calls.clear();

    try {
        probe.send("go");
        FAIL() << "the guard should have refused";
    } catch (const fsm::TransitionNotAllowed& error) {
        EXPECT_STREQ(error.what(), "Event 'go' is not allowed in state OFF");
        EXPECT_EQ(error.event(), "go");
        EXPECT_EQ(error.state(), definition.state("off"));
    }
    EXPECT_EQ(probe.current_state().name, "OFF");
    EXPECT_EQ(probe.calls, (Calls{"a?"}));
}

TEST(Transitions, SendsByHandleAndByName) {
    const auto definition = switch_definition();
    const fsm::Event go = definition.event("go");
    EXPECT_EQ(go.name(), "go");
    Probe probe(definition);
    probe.flags["a"] = true;

    probe.send(go);
    probe.send("go");

    EXPECT_EQ(std::ranges::count(probe.calls, "on_enter_on@on"), 2);
}

TEST(Transitions, StatesAreEqualByIdentifierAndDisplayName) {
    const auto definition = switch_definition();
    EXPECT_EQ(definition.state("off"), (fsm::State{"off", "OFF"}));
    EXPECT_NE(definition.state("off"), (fsm::State{"off", "Off", true}));
    EXPECT_THROW(definition.state("nowhere"), std::invalid_argument);
}

TEST(Transitions, CurrentStateIsReadableFromAnotherThreadWhileEventsAreSent) {
    const auto definition = switch_definition();
    Probe probe(definition);
    probe.flags["a"] = true;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done) {
            const auto& name = probe.current_state().name;
            ASSERT_TRUE(name == "OFF" || name == "ON");
        }
    });
    for (int i = 0; i < 1000; ++i) probe.send("go");
    done = true;
    reader.join();
    EXPECT_EQ(probe.current_state().name, "ON");
}

}  // namespace
}  // namespace fsm_test
