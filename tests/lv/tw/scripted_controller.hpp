#pragma once
// The test plays the motion controller on the device end of a pseudo-terminal: it reads the
// packets the link wrote and writes replies and stream lines. The link's blocking calls run
// in the background meanwhile.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "../../nvhw/units/log_capture.hpp"
#include "lv/tw/arduino_com.hpp"
#include "sim/pseudo_terminal.hpp"

namespace lv::tw::testing {

using namespace std::chrono_literals;

class ScriptedController {
  public:
    const std::string& path() const { return terminal_.path(); }

    // The next packet the link wrote, through its "}"; empty when none came in time.
    std::string packet(std::chrono::milliseconds timeout = 3s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (const auto end = pending_.find('}'); end != std::string::npos) {
                std::string packet = pending_.substr(0, end + 1);
                pending_.erase(0, end + 1);
                return packet;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left <= 0ms) return {};
            pending_ += terminal_.receive(1, left);
        }
    }
    // Whatever the link writes within `quiet`, beyond the packets already taken.
    std::string written_within(std::chrono::milliseconds quiet) {
        return std::exchange(pending_, {}) + terminal_.receive(1 << 16, quiet);
    }

    void send(std::string_view bytes) { terminal_.send(bytes); }
    // Stream lines, sent once the link has surely begun its wait (it drops what came before).
    void stream(std::string_view lines) {
        std::this_thread::sleep_for(SETTLE);
        send(lines);
    }
    // Expects `expected` from the link and answers it with `reply`.
    void answer(std::string_view expected, std::string_view reply) {
        EXPECT_EQ(packet(), expected);
        send(reply);
    }
    // The link's closing of a motion: the acknowledgement, then the button check.
    void end_of_motion() {
        answer(R"({"stop_ack":1.0})", "{}");
        answer(R"({"read":3.0})", R"({"bon":false,"zmov":false})");
    }

    static constexpr auto SETTLE = 100ms;

  private:
    sim::PseudoTerminal terminal_;
    std::string pending_;
};

// Short pauses and limits, so that a test of the link's rules takes a fraction of a second.
inline LinkTimings fast_timings() {
    LinkTimings timings;
    timings.packet_pause = 5ms;
    timings.reply_poll_pause = 1ms;
    timings.read_timeout = 100ms;
    timings.reply_timeout = 1s;
    timings.short_reply_timeout = 50ms;
    timings.reset_pause = 1ms;
    timings.probe_pause = 1ms;
    timings.stream_silence = 400ms;
    timings.stream_flush_pause = 20ms;
    timings.motion_margin = 300ms;
    timings.motion_cap = 2s;
    return timings;
}

template <class Call>
auto in_background(Call call) {
    return std::async(std::launch::async, std::move(call));
}

// A link on a scripted controller that answered the start-up probe with the gimbal at 0, 0.
class LinkTest : public nvhw::testing::LogCaptureTest {
  protected:
    LinkTest() : LogCaptureTest("ArduinoCOM") {}

    void SetUp() override {
        LogCaptureTest::SetUp();
        link = open_link(timings());
    }

    virtual LinkTimings timings() const { return fast_timings(); }

    std::unique_ptr<ArduinoCOM> open_link(const LinkTimings& timings) {
        auto opening =
            in_background([&] { return std::make_unique<ArduinoCOM>(controller.path(), timings); });
        controller.answer(R"({"read":0.0})", R"({"xp":0.0,"yp":0.0})");
        return opening.get();
    }

    ScriptedController controller;
    std::unique_ptr<ArduinoCOM> link;
};

}  // namespace lv::tw::testing
