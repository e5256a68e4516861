// The loop thread of a unit: its steps, its stop, and how it ends when things fail.

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <stdexcept>

#include "../logging_test_support.hpp"
#include "log_capture.hpp"
#include "probe_unit.hpp"

namespace nvhw::testing {
namespace {

class UnitLoop : public LogCaptureTest {
  protected:
    UnitLoop() : LogCaptureTest("ProbeUnit") {}
    void SetUp() override {
        LogCaptureTest::SetUp();
        unit = std::make_shared<ProbeUnit>("PRB1-0001");
    }
    void TearDown() override {
        unit->stop();
        LogCaptureTest::TearDown();
    }

    std::shared_ptr<ProbeUnit> unit;
};

TEST_F(UnitLoop, StepsUntilStoppedThenShutsDown) {
    ASSERT_TRUE(unit->start());
    EXPECT_TRUE(unit->is_running());
    ASSERT_TRUE(unit->journal.wait_for("on_enter_off", 3));  // the initial entry and two steps

    EXPECT_TRUE(unit->stop());
    EXPECT_FALSE(unit->is_running());
    EXPECT_EQ(unit->current_state().name, "SHUTDOWN");
    const auto lines = log->lines();
    const auto at = [&](std::string_view line) {
        return std::ranges::find(lines, line) - lines.begin();
    };
    EXPECT_LT(at("INFO|OFF|Transitioning from OFF to SHUTDOWN"),
              at("INFO|SHUTDOWN|Shutting down..."));
    EXPECT_LT(at("INFO|SHUTDOWN|Shutting down..."),
              at("INFO|SHUTDOWN|FSM thread stopped successfully."));
    EXPECT_LT(at("INFO|SHUTDOWN|FSM thread stopped successfully."),
              static_cast<long>(lines.size()));
}

// stop() gives up after 2 s, so a true result shows that it cut the minute's pause short.
TEST_F(UnitLoop, StopCutsThePauseBetweenStepsShort) {
    ASSERT_TRUE(unit->start(std::chrono::minutes(1)));
    ASSERT_TRUE(unit->journal.wait_for("on_enter_off", 2));
    EXPECT_TRUE(unit->stop());
    EXPECT_EQ(unit->current_state().name, "SHUTDOWN");
}

TEST_F(UnitLoop, StopOfAUnitNeverStartedReturnsFalseAndLogsNothing) {
    EXPECT_FALSE(unit->stop());
    EXPECT_FALSE(unit->is_running());
    EXPECT_TRUE(log->lines().empty());
}

TEST_F(UnitLoop, StartIsRefusedWhileTheLoopThreadRuns) {
    ASSERT_TRUE(unit->start());
    EXPECT_THROW(unit->start(), std::logic_error);
    EXPECT_TRUE(unit->is_running());
}

TEST_F(UnitLoop, ThreadIsNamedAfterTheSerialNumberAsFarAsTheSystemAllows) {
    unit = std::make_shared<ProbeUnit>("PRB1-0123456789");
    unit->hook = [](ProbeUnit& self, std::string_view call) {
        if (call != "on_enter_off") return;
        char name[16] = "";
        pthread_getname_np(pthread_self(), name, sizeof name);
        self.journal.record(std::string("thread ") + name);
    };
    ASSERT_TRUE(unit->start());
    EXPECT_TRUE(unit->journal.wait_for("thread FSM-PRB1-012345"));
    EXPECT_EQ(unit->thread_name(), "FSM-PRB1-0123456789");
}

TEST_F(UnitLoop, FailingStepTurnsTheUnitToErrorUntilItIsStopped) {
    std::atomic<bool> failed{false};
    unit->hook = [&](ProbeUnit&, std::string_view call) {
        if (call == "on_enter_off" && !failed.exchange(true))
            throw std::runtime_error("lamp broke");
    };
    ASSERT_TRUE(unit->start());
    ASSERT_TRUE(unit->journal.wait_for("on_enter_error (execute_once)"));
    ASSERT_TRUE(unit->journal.wait_for("on_enter_error", 2));  // stays there, step after step
    EXPECT_EQ(unit->current_state().name, "ERROR");
    // The guard runs before the transition, in the state that failed.
    EXPECT_TRUE(log->contains("ERROR|OFF|Error: std::runtime_error: lamp broke"));

    EXPECT_TRUE(unit->stop());
    EXPECT_EQ(unit->current_state().name, "SHUTDOWN");
    EXPECT_TRUE(log->contains("INFO|SHUTDOWN|Shutting down..."));
}

TEST_F(UnitLoop, UnitThatDoesNotStopInTimeIsReportedAndKeepsRunning) {
    WaitableFlag release;
    unit->hook = [&](ProbeUnit&, std::string_view call) {
        if (call == "on_enter_off") release.wait_for(WAIT_LIMIT);
    };
    ASSERT_TRUE(unit->start());
    ASSERT_TRUE(unit->journal.wait_for("on_enter_off", 2));

    EXPECT_FALSE(unit->stop());
    EXPECT_TRUE(log->contains("WARNING|OFF|FSM thread did not stop gracefully."));
    EXPECT_TRUE(unit->is_running());

    release.set();
    EXPECT_TRUE(unit->stop());
    EXPECT_EQ(unit->current_state().name, "SHUTDOWN");
}

// A step during which the stop is requested may itself take the unit to SHUTDOWN.
TEST_F(UnitLoop, StopRequestedWhileAStepChoosesItsTransitionEndsNormally) {
    unit->hook = [](ProbeUnit& self, std::string_view call) {
        if (call == "shutdown_condition") self.stop_event.set();
    };
    StderrCapture stderr_text;
    unit->start();  // the thread may be over before start returns
    ASSERT_TRUE(unit->journal.wait_for("on_enter_shutdown (execute_once)"));
    EXPECT_TRUE(unit->stop());
    EXPECT_TRUE(log->contains("INFO|SHUTDOWN|Shutting down..."));
    EXPECT_EQ(stderr_text.text().find("Exception in thread"), std::string::npos);
}

struct EndCase {
    const char* name;
    const char* failing_call;  // the journal entry whose hook throws, after a failing first step
    bool stop;                 // the failure comes with the stop instead
    const char* report;        // what standard error shows after the thread's name
    const char* final_state;
};

class UnitLoopEnd : public UnitLoop, public ::testing::WithParamInterface<EndCase> {};

TEST_P(UnitLoopEnd, FailureOfToErrorOrTheFinalToShutdownEndsTheThreadWithAReport) {
    const EndCase& end = GetParam();
    std::atomic<bool> failed_once{end.stop};
    unit->hook = [&](ProbeUnit&, std::string_view call) {
        if (call == end.failing_call) throw std::runtime_error(std::string(call) + " failed");
        if (call == "on_enter_off" && !failed_once.exchange(true))
            throw std::runtime_error("first step failed");
    };
    StderrCapture stderr_text;
    if (end.stop) {
        // Requested during the pause, the stop is seen by the loop, not by a step's guards.
        ASSERT_TRUE(unit->start(std::chrono::minutes(1)));
        ASSERT_TRUE(unit->journal.wait_for("on_enter_off", 2));
        unit->stop_event.set();
    } else {
        unit->start();  // the thread may be over before start returns
    }
    ASSERT_TRUE(unit->journal.wait_for(end.failing_call));

    EXPECT_TRUE(unit->stop());  // the thread has ended by itself
    EXPECT_FALSE(unit->is_running());
    EXPECT_EQ(unit->current_state().name, end.final_state);
    EXPECT_NE(
        stderr_text.text().find(std::string("Exception in thread FSM-PRB1-0001: ") + end.report),
        std::string::npos)
        << stderr_text.text();
    EXPECT_FALSE(log->contains("Shutting down..."));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnitLoopEnd,
    ::testing::Values(
        EndCase{"ErrorTransitionCallbackFails", "on_enter_error (execute_once)", false,
                "std::runtime_error: on_enter_error (execute_once) failed", "ERROR"},
        EndCase{"NoErrorTransitionFromError", "on_enter_error", false,
                "fsm::TransitionNotAllowed: Event 'to_error' is not allowed in state ERROR",
                "ERROR"},
        EndCase{"ShutdownTransitionCallbackFails", "on_enter_shutdown (execute_once)", true,
                "std::runtime_error: on_enter_shutdown (execute_once) failed", "SHUTDOWN"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace nvhw::testing
