// How the link takes the controller's replies: framing, merging, the button, silence.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "lv/tw/tw_ctrl_exception.hpp"
#include "scripted_controller.hpp"

namespace lv::tw {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::in_background;
using testing::LinkTest;
using Clock = std::chrono::steady_clock;

// A reply runs from "{" to "}", and the "xx" before it is dropped. One read_packet() hands out one
// reply, and what follows stays buffered for a later call.
TEST_F(LinkTest, ReplyIsCutFromStrayBytesAndASecondWaitsForTheNextByte) {
    controller.send(R"(xx{"xp":1.5,"yp":-2}{"bon":false})");
    EXPECT_EQ(link->read_packet(), json({{"xp", 1.5}, {"yp", -2}}));
    // The second reply is complete in the buffer, but only a read that brings a byte looks.
    EXPECT_EQ(link->read_packet(), std::nullopt);
    // The newline belongs to no reply; it is only the new byte that makes the link look at its
    // buffer again.
    controller.send("\n");
    EXPECT_EQ(link->read_packet(), json({{"bon", false}}));
}

TEST_F(LinkTest, BadFrameIsLoggedAndTheWaitForTheReplyGoesOn) {
    auto reply = in_background([&] { return link->send_packet({{"read", 0}}); });
    EXPECT_EQ(controller.packet(), R"({"read":0.0})");
    // The frame is 12 bytes long with the raw byte 0xff as the eleventh. Its closing brace makes
    // it a complete frame, so framing lets it through and the JSON parser is what rejects it.
    controller.send(std::string("{\"xp\":1.5,\xff}", 12));
    // The pause lets the link read the bad frame by itself. Sent together, the good reply could be
    // left in the buffer, where it waits for another byte.
    std::this_thread::sleep_for(50ms);
    controller.send(R"({"xp":2.5})");
    EXPECT_EQ(reply.get(), json({{"xp", 2.5}}));
    const auto warnings =
        log->count(R"(WARNING||Bad frame: b'{"xp":1.5,\xff}', [json.exception.parse_error.101])");
    EXPECT_EQ(warnings, 1u) << ::testing::PrintToString(log->lines());
}

// Fields go out in order, three to a packet at most, so these seven make packets of 3, 3 and 1. On
// merging, a later reply wins: "xp" ends as 2, while "a" from the first reply and "b" from the
// last both stay.
TEST_F(LinkTest, RepliesOfOneCommandAreMergedAndUnansweredPacketsSkipped) {
    auto reply = in_background([&] {
        return link->send_packet(
            {{"xs", 1}, {"ys", 2}, {"xr", 3}, {"yr", 4}, {"zs", 5}, {"zr", 6}, {"m_step_y", 7}},
            true, 200ms);
    });
    controller.answer(R"({"xs":1.0,"ys":2.0,"xr":3.0})", R"({"xp":1,"a":"first"})");
    EXPECT_EQ(controller.packet(), R"({"yr":4.0,"zs":5.0,"zr":6.0})");  // left unanswered
    controller.answer(R"({"m_step_y":7.0})", R"({"xp":2,"b":true})");
    EXPECT_EQ(reply.get(), json({{"xp", 2}, {"a", "first"}, {"b", true}}));

    // When not one packet was answered, the result is nullopt and not an empty object.
    auto none = in_background([&] { return link->send_packet({{"read", 1}}, true, 50ms); });
    EXPECT_EQ(controller.packet(), R"({"read":1.0})");
    EXPECT_EQ(none.get(), std::nullopt);
}

TEST_F(LinkTest, ButtonOnTheFirstOfFiveScanPacketsStopsTheRest) {
    PacketFields scan = MOTORS_CONFIG.at("K58640").fields();
    scan.insert(scan.end(), {{"xs", 35},
                             {"ys", 18},
                             {"m_start_x", -25},
                             {"m_end_x", 25},
                             {"m_start_y", -15},
                             {"m_end_y", 15},
                             {"m_step_y", 2}});
    // The exception is thrown in the background thread; the future keeps it and get() rethrows it
    // here, where the test can catch it.
    auto command = in_background([&] { return link->send_packet(scan); });
    controller.answer(R"({"xgp":1000.0,"xgi":0.0,"xgd":0.0})", R"({"bon":true})");
    try {
        command.get();
        FAIL() << "the button went unnoticed";
    } catch (const TWCtrlException& error) {
        EXPECT_EQ(error.code(), ErrorCode::BUTTON_PRESSED);
        EXPECT_STREQ(error.what(), "Reset button pressed.");
    }
    // The pause between packets is 5 ms in the fast timings, so a packet sent after the button
    // would arrive well within 100 ms.
    EXPECT_EQ(controller.written_within(100ms), "");
}

TEST_F(LinkTest, AStopEndsTheWaitForAReplyAndNoFurtherPacketIsSent) {
    // Five packets at a reply time-out of a second each: a stop ends it after the first's read.
    auto command = in_background([&] {
        try {
            link->send_packet(MOTORS_CONFIG.at("K58640").fields(), true, 1s);
        } catch (const TWCtrlException& error) {
            return error.code();
        }
        // Reached only if send_packet returns normally, so UNKNOWN marks a stop that went
        // unnoticed.
        return ErrorCode::UNKNOWN;
    });
    // Taking the first packet before stopping ensures that the stop meets a command already under
    // way.
    EXPECT_EQ(controller.packet(), R"({"xgp":1000.0,"xgi":0.0,"xgd":0.0})");
    const auto stopped = Clock::now();
    link->stop_request();
    EXPECT_EQ(command.get(), ErrorCode::CANCELLED);
    EXPECT_LT(Clock::now() - stopped, 500ms) << "a read of the shortened timings, not the time-out";
    EXPECT_EQ(controller.written_within(100ms), "");
}

// The controller may report the button as a number: 0 is not pressed, 1 is pressed. "zmov" does
// not count, though it is 1 in the first reply. A pressed button is reported by an exception, not
// by a returned true.
TEST_F(LinkTest, ButtonCheckReadsGroupThree) {
    auto pressed = in_background([&] { return link->check_button_pressed(); });
    controller.answer(R"({"read":3.0})", R"({"bon":0,"zmov":1})");
    EXPECT_FALSE(pressed.get());

    auto silent = in_background([&] { return link->check_button_pressed(); });
    EXPECT_EQ(controller.packet(), R"({"read":3.0})");
    EXPECT_FALSE(silent.get());  // no reply counts as not pressed

    auto reported = in_background([&] { return link->check_button_pressed(); });
    controller.answer(R"({"read":3.0})", R"({"bon":1})");
    EXPECT_THROW(reported.get(), TWCtrlException);
}

// At the instrument's timings: a packet nobody answers costs the reply time-out, rounded up
// to whole read time-outs, plus the pauses.
class SilentController : public LinkTest,
                         public ::testing::WithParamInterface<std::chrono::milliseconds> {
  protected:
    // SetUp() calls this once the fixture is fully constructed, so the override takes effect and
    // the link opens with default timings instead of the fast ones.
    LinkTimings timings() const override { return {}; }
};

TEST_P(SilentController, CostsWholeReadTimeoutsPerPacket) {
    const auto reply_timeout = GetParam();
    // The packet pause, then reads of 2 s each with a 50 ms pause until the time-out is over.
    const auto reads = reply_timeout / 2050ms + 1;
    // The division drops the remainder. For 500 ms it gives 0 + 1 = 1 read, so 100 + 2050 = 2150
    // ms; for 5000 ms it gives 2 + 1 = 3 reads, so 100 + 6150 = 6250 ms.
    const auto expected = 100ms + reads * 2050ms;
    const auto start = Clock::now();
    EXPECT_EQ(link->send_packet({{"read", 0}}, true, reply_timeout), std::nullopt);
    const auto took = Clock::now() - start;
    EXPECT_GE(took, expected);
    // The 300 ms leave room for scheduling but are far less than another read, so one read too
    // many fails the test.
    EXPECT_LT(took, expected + 300ms);
}

INSTANTIATE_TEST_SUITE_P(Timings, SilentController, ::testing::Values(500ms, 5000ms),
                         [](const auto& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, which "500ms" satisfies.
                             return std::to_string(info.param.count()) + "ms";
                         });

}  // namespace
}  // namespace lv::tw
