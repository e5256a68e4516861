// Guards of one transition: cond names that must be true, unless names that must be false,
// and the guards attached to a group, evaluated in that order up to the first that fails.

#include <gtest/gtest.h>

#include "fsm/builder.hpp"
#include "probe.hpp"

namespace fsm_test {
namespace {

using Calls = std::vector<std::string>;

struct GuardCase {
    const char* label;
    fsm::Guards guards;
    std::vector<std::string> group_guards;
    std::map<std::string, bool> flags;
    bool taken;
    Calls evaluated;
};

const GuardCase guard_cases[] = {
    {"no guard", {}, {}, {}, true, {}},
    {"cond true", {.cond = {"a"}}, {}, {{"a", true}}, true, {"a?"}},
    {"cond false", {.cond = {"a"}}, {}, {{"a", false}}, false, {"a?"}},
    {"two conds true", {.cond = {"a", "b"}}, {}, {{"a", true}, {"b", true}}, true, {"a?", "b?"}},
    {"first cond false stops",
     {.cond = {"a", "b"}},
     {},
     {{"a", false}, {"b", true}},
     false,
     {"a?"}},
    {"second cond false",
     {.cond = {"a", "b"}},
     {},
     {{"a", true}, {"b", false}},
     false,
     {"a?", "b?"}},
    {"unless false", {.unless = {"a"}}, {}, {{"a", false}}, true, {"a?"}},
    {"unless true", {.unless = {"a"}}, {}, {{"a", true}}, false, {"a?"}},
    {"two unless false",
     {.unless = {"a", "b"}},
     {},
     {{"a", false}, {"b", false}},
     true,
     {"a?", "b?"}},
    {"first unless true stops",
     {.unless = {"a", "b"}},
     {},
     {{"a", true}, {"b", false}},
     false,
     {"a?"}},
    {"second unless true",
     {.unless = {"a", "b"}},
     {},
     {{"a", false}, {"b", true}},
     false,
     {"a?", "b?"}},
    {"cond and unless pass",
     {.cond = {"a"}, .unless = {"b"}},
     {},
     {{"a", true}, {"b", false}},
     true,
     {"a?", "b?"}},
    {"cond passes, unless fails",
     {.cond = {"a"}, .unless = {"b"}},
     {},
     {{"a", true}, {"b", true}},
     false,
     {"a?", "b?"}},
    {"cond fails before unless",
     {.cond = {"a"}, .unless = {"b"}},
     {},
     {{"a", false}, {"b", false}},
     false,
     {"a?"}},
    {"group guard alone", {}, {"g"}, {{"g", true}}, true, {"g?"}},
    {"group guard false", {}, {"g"}, {{"g", false}}, false, {"g?"}},
    {"own guards before group guard",
     {.cond = {"a"}, .unless = {"b"}},
     {"g"},
     {{"a", true}, {"b", false}, {"g", true}},
     true,
     {"a?", "b?", "g?"}},
    {"own guard fails, group guard not asked",
     {.cond = {"a"}},
     {"g"},
     {{"a", false}, {"g", true}},
     false,
     {"a?"}},
    {"group guard fails after own",
     {.unless = {"b"}},
     {"g"},
     {{"b", false}, {"g", false}},
     false,
     {"b?", "g?"}},
    {"two group guards", {}, {"g", "h"}, {{"g", true}, {"h", true}}, true, {"g?", "h?"}},
    {"first group guard fails", {}, {"g", "h"}, {{"g", false}, {"h", true}}, false, {"g?"}},
};

TEST(Guards, AllMustPassAndEvaluationStopsAtTheFirstFailure) {
    for (const auto& c : guard_cases) {
        SCOPED_TRACE(c.label);
        fsm::Builder<Probe> b;
        const auto off = b.initial_state("off", "OFF");
        const auto on = b.state("on", "ON");
        const auto go = b.event("go", {off.to(on, c.guards)});
        for (const auto& guard : c.group_guards) b.cond(go, guard);
        bind_guards(b, {"a", "b", "g", "h"});
        const auto definition = b.build();
        Probe probe(definition);
        probe.flags = c.flags;

        if (c.taken) {
            probe.send("go");
        } else {
            EXPECT_THROW(probe.send("go"), fsm::TransitionNotAllowed);
        }

        EXPECT_EQ(probe.current_state().name, c.taken ? "ON" : "OFF");
        EXPECT_EQ(probe.calls, c.evaluated);
    }
}

// A group guard belongs to the transition: it applies under every event that lists the
// transition, and only to the transitions of its group.
TEST(Guards, GroupGuardStaysWithTheTransitionUnderEveryEvent) {
    fsm::Builder<Probe> b;
    const auto idle = b.initial_state("idle", "IDLE");
    const auto lost = b.state("lost", "LOST");
    const auto to_lost = b.event("to_lost", {idle.to(lost)});
    b.cond(to_lost, "camera_lost");
    b.event("loop", {to_lost, idle.to_itself(), lost.to_itself()});
    bind_guards(b, {"camera_lost"});
    const auto definition = b.build();

    Probe probe(definition);
    probe.send("loop");
    EXPECT_EQ(probe.current_state().name, "IDLE");
    EXPECT_THROW(probe.send("to_lost"), fsm::TransitionNotAllowed);

    probe.flags["camera_lost"] = true;
    probe.calls.clear();
    probe.send("loop");
    EXPECT_EQ(probe.current_state().name, "LOST");
    probe.send("loop");
    EXPECT_EQ(probe.calls, (Calls{"camera_lost?"})) << "LOST's own self-transition has no guard";
}

}  // namespace
}  // namespace fsm_test
