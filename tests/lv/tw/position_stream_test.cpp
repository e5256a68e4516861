// The motion wait: which stream lines count, how it ends, and what ends it early.

#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <stop_token>
#include <string>
#include <thread>

#include "lv/tw/tw_ctrl_exception.hpp"
#include "scripted_controller.hpp"

namespace lv::tw {
namespace {

using namespace std::chrono_literals;
using testing::in_background;
using testing::LinkTest;
using Clock = std::chrono::steady_clock;

// Plays the controller's side of a motion while the link waits for it in a background thread. A
// test starts a move or a bare stream read, checks any command written, sends stream lines of the
// form motor:index:position:moving, and answers the acknowledgement if one is due. The result
// comes out of the future: the samples kept for each motor waited on, or an exception that
// expect_failure compares by code and message. Between them the tests cover which lines count, the
// end by silence, cancel and stop requests, and the time bounds.
template <class Future>
void expect_failure(Future& future, ErrorCode code, const std::string& message) {
    try {
        future.get();
        ADD_FAILURE() << "the wait ended normally";
    } catch (const TWCtrlException& error) {
        EXPECT_EQ(error.code(), code);
        EXPECT_EQ(error.message(), message);
    }
}

TEST_F(LinkTest, GimbalWaitKeepsItsMotorsSamplesUntilBothStop) {
    // The call blocks until the motion has ended, so it runs in the background while this thread
    // plays the controller.
    auto move = in_background([&] { return link->move_gimbal(2.5, 1.0); });
    EXPECT_EQ(controller.packet(), R"({"xr":2.5,"yr":1.0})");
    // Motor 12 stops first, and the wait must go on until the line with index 5 stops motor 11.
    // The unreadable line also ends in 0; taking that as a stop would end the wait without the
    // sample of index 5.
    controller.stream(
        "1:3:17.5:0\n"  // the camera's: not waited for
        "11:3:2.5:1\n"
        "11:4:abc:0\n"  // skipped: motor 11 still moves
        "12:3:1.0:0\n"
        "11:5:2.5:0\n");
    controller.end_of_motion();
    const PositionStreams expected{{11, {{3, 2.5, 1}, {5, 2.5, 0}}}, {12, {{3, 1.0, 0}}}};
    EXPECT_EQ(move.get(), expected);
    EXPECT_EQ(log->count("DEBUG||Failed to parse position stream data: 11:4:abc:0"), 1u);
    EXPECT_EQ(log->count("DEBUG||From Arduino position stream: 1:3:17.5:0"), 1u);
}

TEST_F(LinkTest, CameraMoveWaitsForMotorOneOnly) {
    auto move = in_background([&] { return link->move_camera(15); });
    EXPECT_EQ(controller.packet(), R"({"zr":15.0})");
    // The line of motor 11 is read but is missing from the result, because a camera move keeps
    // samples of motor 1 alone.
    controller.stream("11:0:3.0:1\n1:0:14.0:1\n1:1:15.0:0\n");
    controller.end_of_motion();
    EXPECT_EQ(move.get(), (PositionStreams{{1, {{0, 14.0, 1}, {1, 15.0, 0}}}}));
}

// Lines the wait must skip, each followed by nothing else of its motor: only the last,
// valid, line may end the motion.
TEST_F(LinkTest, StreamLinesAreReadStrictly) {
    // A line needs exactly four fields without blanks inside. The index may run from 0 to 999999,
    // the position must be a finite decimal number without a plus sign, and the moving flag must
    // be an integer that fits its type.
    const std::vector<std::string> refused{
        "11:4:abc:0",     "11:-1:2.0:0",  "11:1000000:2.0:0",    "11:3:nan:0",  "11:3:inf:0",
        "11:3:1e999:0",   "11:3:2.5:0.0", "11:3:2.5:yes",        "11:3:2.5",    "11:3:2.5:0:7",
        "11: 3:2.5:0",    "11:3:+2.5:0",  "11:3:0x10:0",         "+11:3:2.5:0", "11:3::0",
        "11:3:2.5:0\xff", "\xff\xfe",     "11:3:2.5:99999999999"};
    std::string lines;
    for (const auto& line : refused) lines += line + "\n";
    // Accepted forms: blanks and a carriage return around the line, the largest index, a position
    // without a leading zero, and an exponent. The second line has moving 0 and so ends the wait;
    // a refused line wrongly accepted would show up in the result.
    lines += "  11:999999:-.5:1 \r\n11:7:1e-3:0\n";

    auto wait = in_background([&] { return link->read_position_stream({11}); });
    controller.stream(lines);
    // A bare stream read writes just the acknowledgement, so one answer is enough; the moves use
    // end_of_motion instead.
    controller.answer(R"({"stop_ack":1.0})", "{}");
    EXPECT_EQ(wait.get(), (PositionStreams{{11, {{999999, -0.5, 1}, {7, 0.001, 0}}}}));
    EXPECT_EQ(log->count("DEBUG||Failed to parse position stream data: "), refused.size());
}

TEST_F(LinkTest, LastSampleWithoutLineFeedCountsAfterAReadTimeout) {
    auto wait = in_background([&] { return link->read_position_stream({11}); });
    // Nothing shows that the last line is complete until a read has timed out, so the
    // acknowledgement cannot come sooner than read_timeout.
    controller.stream("11:0:1.0:1\n11:1:2.0:0");
    const auto sent = Clock::now();
    controller.answer(R"({"stop_ack":1.0})", "{}");
    EXPECT_GE(Clock::now() - sent, link->timings().read_timeout);
    EXPECT_EQ(wait.get(), (PositionStreams{{11, {{0, 1.0, 1}, {1, 2.0, 0}}}}));
}

TEST_F(LinkTest, SilentStreamEndsTheWaitWithAWarningAndIsAcknowledged) {
    auto move = in_background([&] { return link->move_gimbal(1.0, std::nullopt); });
    EXPECT_EQ(controller.packet(), R"({"xr":1.0})");
    controller.stream("11:0:0.5:1\n");
    // Silence counts from the last line received, not from the start of the move.
    const auto last_line = Clock::now();
    controller.end_of_motion();
    EXPECT_GE(Clock::now() - last_line, link->timings().stream_silence);
    // Silence ends the wait normally rather than by an exception. Motor 12, which sent nothing,
    // still has an entry, an empty one.
    EXPECT_EQ(move.get(), (PositionStreams{{11, {{0, 0.5, 1}}}, {12, {}}}));
    EXPECT_EQ(log->count("WARNING||Timeout waiting for position stream"), 1u);
}

TEST_F(LinkTest, WaitBlocksOnThePortInsteadOfSpinning) {
    auto cpu_time = in_background([&] {
        // Counts the processor time of the calling thread alone, so it has to run inside the
        // background task; the test's own thread does not disturb it.
        const auto thread_cpu = [] {
            timespec now{};
            ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
            return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
        };
        const auto start = thread_cpu();
        link->read_position_stream({11});  // the controller stays silent
        return thread_cpu() - start;
    });
    const auto start = Clock::now();
    controller.answer(R"({"stop_ack":1.0})", "{}");
    const auto waited = Clock::now() - start;
    // Allows 5 percent of the elapsed time: a wait of 1 s may use 50 ms of processor time, where a
    // loop that polls without blocking would use nearly all of it.
    EXPECT_LT(cpu_time.get(), waited / 20);
}

// At the instrument's flush pause, long enough for late input to land inside it.
class StreamFlush : public LinkTest {
  protected:
    LinkTimings timings() const override {
        auto timings = testing::fast_timings();
        timings.stream_flush_pause = LinkTimings{}.stream_flush_pause;
        return timings;
    }
};

TEST_F(StreamFlush, AcknowledgementIsFollowedByAFlushOfLateInput) {
    auto wait = in_background([&] { return link->read_position_stream({1}); });
    controller.stream("1:0:20.0:0\n");
    controller.answer(R"({"stop_ack":1.0})", "{}");
    // Within the flush pause: a late line and a stray reply that the flush drops.
    std::this_thread::sleep_for(link->timings().stream_flush_pause / 4);
    controller.send("1:1:20.0:0\n{\"zp\":20.0}");
    EXPECT_EQ(wait.get(), (PositionStreams{{1, {{0, 20.0, 0}}}}));
    // The stray reply must be gone, or the next command would take it for its own answer.
    EXPECT_EQ(link->read_packet(), std::nullopt);
}

TEST_F(LinkTest, CancelBeforeAWaitEndsTheNextWaitAtOnceAndIsUsedUp) {
    link->cancel_request();
    auto cancelled = in_background([&] { return link->move_camera(20); });
    // A pending cancel does not hold back the command itself; it ends the wait that follows.
    EXPECT_EQ(controller.packet(), R"({"zr":20.0})");
    expect_failure(cancelled, ErrorCode::CANCELLED, "Action cancelled.");
    EXPECT_EQ(controller.written_within(100ms), "");  // no acknowledgement, no button check

    // The first wait used up the request, so this move runs to its normal end.
    auto next = in_background([&] { return link->move_camera(21); });
    EXPECT_EQ(controller.packet(), R"({"zr":21.0})");
    controller.stream("1:0:21.0:0\n");
    controller.end_of_motion();
    EXPECT_EQ(next.get(), (PositionStreams{{1, {{0, 21.0, 0}}}}));
}

TEST_F(LinkTest, CancelDuringAWaitEndsIt) {
    auto move = in_background([&] { return link->move_gimbal(5, 5); });
    EXPECT_EQ(controller.packet(), R"({"xr":5.0,"yr":5.0})");
    controller.stream("11:0:0.1:1\n12:0:0.1:1\n");
    // Gives the wait time to start and read its first samples, so that the cancel meets a wait in
    // progress.
    std::this_thread::sleep_for(50ms);
    link->cancel_request();
    expect_failure(move, ErrorCode::CANCELLED, "Action cancelled.");
    EXPECT_EQ(controller.written_within(100ms), "");
}

TEST_F(LinkTest, StopEndsTheRunningWaitAndEveryLaterOne) {
    auto move = in_background([&] { return link->move_gimbal(5, 5); });
    EXPECT_EQ(controller.packet(), R"({"xr":5.0,"yr":5.0})");
    controller.stream("11:0:0.1:1\n");
    link->stop_request();
    expect_failure(move, ErrorCode::CANCELLED, "Action cancelled.");
    EXPECT_TRUE(link->stop_requested());

    const auto start = Clock::now();
    // Unlike a cancel, a stop is not used up: a wait begun afterwards fails too, well before
    // silence could have ended it.
    auto later = in_background([&] { return link->read_position_stream({1}); });
    expect_failure(later, ErrorCode::CANCELLED, "Action cancelled.");
    EXPECT_LT(Clock::now() - start, link->timings().stream_silence / 2);
    EXPECT_EQ(controller.written_within(100ms), "");
}

// A controller whose axis never reports the end of its motion, streaming all the while.
class StalledAxis {
  public:
    // Sends a sample every 10 ms with moving set to 1, so neither a stop nor silence can end the
    // wait and its time bound has to. The thread holds a reference to the controller, which must
    // outlive this object.
    explicit StalledAxis(testing::ScriptedController& controller)
        : streaming_([&controller](std::stop_token stop) {
              std::this_thread::sleep_for(testing::ScriptedController::SETTLE);
              for (int index = 0; !stop.stop_requested(); ++index) {
                  controller.send("11:" + std::to_string(index) + ":0.5:1\n");
                  std::this_thread::sleep_for(10ms);
              }
          }) {}

  private:
    // The destructor of jthread requests a stop and joins, so no line is sent once the object is
    // gone.
    std::jthread streaming_;
};

TEST_F(LinkTest, MotionThatOutlastsItsCommandFailsAfterTwiceItsTimePlusTheMargin) {
    link->send_packet({{"xs", 10}, {"ys", 10}}, false);  // the gimbal is at 0, 0
    EXPECT_EQ(controller.packet(), R"({"xs":10.0,"ys":10.0})");
    const auto start = Clock::now();
    auto move = in_background([&] { return link->move_gimbal(2.0, 1.0); });  // 0.2 s at 10/s
    EXPECT_EQ(controller.packet(), R"({"xr":2.0,"yr":1.0})");
    {
        // The scope ends the streaming before the reply is sent below; otherwise samples could
        // follow the reply or mix with it.
        StalledAxis axis(controller);
        EXPECT_EQ(controller.packet(), R"({"stop_ack":1.0})");
    }
    const auto took = Clock::now() - start;
    controller.send("{}");
    expect_failure(move, ErrorCode::TIMEOUT, "Alignment error. Please retry.");
    // The x axis needs 2.0 / 10 = 0.2 s and y half of that, so twice the longer time is 400 ms.
    const auto bound = 400ms + link->timings().motion_margin;
    EXPECT_GE(took, bound);
    EXPECT_LT(took, bound + 500ms);
}

TEST_F(LinkTest, MotionAtAnUnknownSpeedIsBoundByTheCap) {
    const auto start = Clock::now();
    // No speed or target was sent, so there is no duration to work from and the cap applies.
    auto wait = in_background([&] { return link->read_position_stream({11}); });
    {
        StalledAxis axis(controller);
        // The acknowledgement comes only after the whole cap has passed, so the controller is
        // given that long and 2 s more to receive it.
        EXPECT_EQ(controller.packet(link->timings().motion_cap + 2s), R"({"stop_ack":1.0})");
    }
    const auto took = Clock::now() - start;
    controller.send("{}");
    expect_failure(wait, ErrorCode::TIMEOUT, "Alignment error. Please retry.");
    EXPECT_GE(took, link->timings().motion_cap);
    EXPECT_LT(took, link->timings().motion_cap + 500ms);
}

}  // namespace
}  // namespace lv::tw
