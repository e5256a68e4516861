// A guard or callback that throws: the failure reaches the sender as it was thrown, and the
// steps already done stay done. Also the engine's refusals of misuse.

#include <gtest/gtest.h>

#include <algorithm>

#include "fsm/builder.hpp"
#include "probe.hpp"

namespace fsm_test {
namespace {

using Calls = std::vector<std::string>;

TEST(Failures, StepsBeforeTheFailureStayDone) {
    struct Case {
        std::string failing;
        std::string state_after;
        Calls calls;
    };
    const Case cases[] = {
        {"a", "OFF", {"a?"}},
        {"on_exit_state", "OFF", {"a?", "on_exit_state@off"}},
        {"on_exit_off", "OFF", {"a?", "on_exit_state@off", "on_exit_off@off"}},
        {"on_transition",
         "OFF",
         {"a?", "on_exit_state@off", "on_exit_off@off", "on_transition@off"}},
        {"on_enter_on",
         "ON",
         {"a?", "on_exit_state@off", "on_exit_off@off", "on_transition@off", "on_enter_on@on"}},
    };
    const auto definition = switch_definition();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failing);
        Probe probe(definition);
        probe.flags["a"] = true;
        probe.enter_initial_state();
        probe.calls.clear();
        probe.failing = c.failing;

        EXPECT_THROW(
            {
                try {
                    probe.send("go");
                } catch (const Failure& failure) {
                    EXPECT_EQ(failure.what(), c.failing + " failed");
                    throw;
                }
            },
            Failure);
        EXPECT_EQ(probe.current_state().name, c.state_after);
        EXPECT_EQ(probe.calls, c.calls);

        probe.failing.clear();
        probe.send("go");
        EXPECT_EQ(probe.current_state().name, "ON") << "the machine takes the next event";
    }
}

TEST(Failures, FailedInitialEntryIsNotRepeated) {
    const auto definition = switch_definition();
    Probe probe(definition);
    probe.failing = "on_enter_off";

    EXPECT_THROW(probe.enter_initial_state(), Failure);
    probe.failing.clear();
    probe.flags["a"] = true;
    probe.send("go");

    EXPECT_EQ(std::ranges::count(probe.calls, "on_enter_off@off"), 1);
    EXPECT_EQ(probe.current_state().name, "ON");
}

TEST(Failures, FinalStateAllowsNoEvent) {
    fsm::Builder<Probe> b;
    const auto off = b.initial_state("off", "OFF");
    const auto shutdown = b.final_state("shutdown", "SHUTDOWN");
    b.event("loop", {off.to(shutdown)});
    const auto definition = b.build();
    Probe probe(definition);
    probe.send("loop");
    ASSERT_TRUE(probe.current_state().final);

    EXPECT_THROW(probe.send("loop"), fsm::TransitionNotAllowed);
}

TEST(Failures, EventSentFromACallbackIsRefused) {
    fsm::Builder<Probe> b;
    const auto off = b.initial_state("off", "OFF");
    const auto on = b.state("on", "ON");
    b.event("go", {off.to(on), on.to(off)});
    b.callback("on_enter_on", [](Probe& probe) { probe.send("go"); });
    const auto definition = b.build();
    Probe probe(definition);

    EXPECT_THROW(probe.send("go"), std::logic_error);
    EXPECT_EQ(probe.current_state().name, "ON");
}

TEST(Failures, UnknownEventsAreRefused) {
    const auto definition = switch_definition();
    const auto other_definition = switch_definition();
    Probe probe(definition);

    EXPECT_THROW(probe.send("stop"), std::invalid_argument);
    EXPECT_THROW(probe.send(other_definition.event("go")), std::invalid_argument);
    EXPECT_TRUE(probe.calls.empty());
}

class Stranger : public fsm::Machine {
  public:
    explicit Stranger(const fsm::Definition& definition) : Machine(definition) {}
};

TEST(Failures, DefinitionOfAnotherModelIsRefused) {
    const auto definition = switch_definition();
    Stranger stranger(definition);

    EXPECT_THROW(stranger.send("go"), std::logic_error);
}

}  // namespace
}  // namespace fsm_test
