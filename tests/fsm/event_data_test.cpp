// Guards and callbacks bound to a model's members, and the event data they receive. The model
// is shaped like an instrument unit: OFF, ERROR and SHUTDOWN, with shutdown and error groups
// declared before "loop" and joined into it.

#include <gtest/gtest.h>

#include <atomic>
#include <optional>

#include "fsm/builder.hpp"

namespace fsm_test {
namespace {

class Unit : public fsm::Machine {
  public:
    Unit() : Machine(definition()) {}

    std::atomic<bool> stop_requested{false};
    std::vector<std::string> transitions;   // "<source>-><target>@<state>" seen by on_transition
    std::optional<std::string> error_seen;  // message of the exception error_condition got
    std::vector<std::string> entered;       // "<event>:<source>-><target>@<state>" on entry
    int exits_of_off = 0;

    static const fsm::Definition& definition() {
        static const fsm::Definition definition = [] {
            fsm::Builder<Unit> b;
            const auto off = b.initial_state("off", "OFF");
            const auto error = b.state("error", "ERROR");
            const auto shutdown = b.final_state("shutdown", "SHUTDOWN");
            const auto to_shutdown = b.event("to_shutdown", {off.to(shutdown), error.to(shutdown)});
            const auto to_error = b.event("to_error", {off.to(error)});
            b.event("loop", {off.to_itself(), to_error, error.to_itself(), to_shutdown});
            b.cond(to_shutdown, "shutdown_condition");
            b.cond(to_error, "error_condition");
            b.guard("shutdown_condition", &Unit::stop_requested)  // a data member
                .guard("error_condition", &Unit::error_condition)
                .callback("on_transition", &Unit::on_transition)
                .callback("on_enter_error", &Unit::record_entry)
                .callback("on_enter_off", &Unit::record_entry)
                .callback("on_exit_off", &Unit::on_exit_off);
            return b.build();
        }();
        return definition;
    }

  private:
    bool error_condition(const fsm::EventData& data) {
        if (!data.exception) return false;
        try {
            std::rethrow_exception(data.exception);
        } catch (const std::exception& failure) {
            error_seen = failure.what();
        }
        return true;
    }
    void on_transition(const fsm::EventData& data) {
        transitions.push_back(data.source.id + "->" + data.target.id + "@" + data.state.id);
    }
    void record_entry(const fsm::EventData& data) {
        entered.push_back(std::string(data.event) + ":" + data.source.id + "->" + data.target.id +
                          "@" + data.state.id);
    }
    void on_exit_off() { ++exits_of_off; }
};

std::exception_ptr failure(const char* message) {
    return std::make_exception_ptr(std::runtime_error(message));
}

TEST(EventData, OutgoingOrderPutsShutdownAndErrorBeforeTheNormalFlow) {
    Unit failed;
    failed.send("loop", {.exception = failure("loop step failed")});
    EXPECT_EQ(failed.current_state().name, "ERROR") << "OFF tries ERROR before OFF";
    EXPECT_EQ(failed.error_seen, "loop step failed");

    Unit stopped;
    stopped.stop_requested = true;
    stopped.send("loop", {.exception = failure("not asked")});
    EXPECT_EQ(stopped.current_state().name, "SHUTDOWN") << "OFF tries SHUTDOWN first";
    EXPECT_FALSE(stopped.error_seen) << "the rest is not evaluated";
}

TEST(EventData, ErrorGuardGetsTheExceptionOnlyWhenTheSenderGivesOne) {
    Unit unit;
    unit.send("loop");
    EXPECT_EQ(unit.current_state().name, "OFF");
    EXPECT_FALSE(unit.error_seen);
    EXPECT_THROW(unit.send("to_error"), fsm::TransitionNotAllowed);

    unit.send(Unit::definition().event("to_error"), {.exception = failure("camera gone")});

    EXPECT_EQ(unit.current_state().name, "ERROR");
    EXPECT_EQ(unit.error_seen, "camera gone");
    EXPECT_EQ(unit.transitions, (std::vector<std::string>{"off->off@off", "off->error@off"}));
}

TEST(EventData, ErrorIsLeftOnlyForShutdown) {
    Unit unit;
    unit.send("to_error", {.exception = failure("boom")});
    unit.send("loop");
    EXPECT_EQ(unit.current_state().name, "ERROR");
    EXPECT_THROW(unit.send("to_error", {.exception = failure("again")}), fsm::TransitionNotAllowed);

    unit.stop_requested = true;
    unit.send("to_shutdown");
    EXPECT_EQ(unit.current_state().name, "SHUTDOWN");
    EXPECT_THROW(unit.send("to_shutdown"), fsm::TransitionNotAllowed);
    EXPECT_THROW(unit.send("loop"), fsm::TransitionNotAllowed);
}

TEST(EventData, EnterCallbacksSeeEventSourceTargetAndState) {
    Unit unit;
    unit.enter_initial_state();
    unit.send("loop");
    unit.send("to_error", {.exception = failure("boom")});
    unit.send("loop");

    EXPECT_EQ(unit.entered,
              (std::vector<std::string>{":off->off@off", "loop:off->off@off",
                                        "to_error:off->error@error", "loop:error->error@error"}));
    EXPECT_EQ(unit.exits_of_off, 2);
}

}  // namespace
}  // namespace fsm_test
