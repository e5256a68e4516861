#include <gtest/gtest.h>

#include <stdexcept>

#include "log_capture.hpp"
#include "tagwire/events/handlers.hpp"

namespace tagwire {
namespace {

TEST(Events, EmitWithoutRegistrationsDoesNothing) {
    RfidEventHandler events;
    EXPECT_NO_THROW(events.emit("nobody_listens"));
    EXPECT_NO_THROW(events.off("nobody_listens", 42));
}

TEST(Events, ThrowingCallbackIsLoggedAndTheOthersStillRun) {
    testing::LogCapture log("events.handlers");
    RfidEventHandler events;
    std::vector<int> calls;
    events.on_scan_started([&] { calls.push_back(1); });
    events.on_scan_started([&] { throw std::runtime_error("boom"); });
    events.on_scan_started([&] { calls.push_back(3); });
    events.emit_scan_started();
    EXPECT_EQ(calls, (std::vector<int>{1, 3}));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"WARNING Error in event callback: boom"});
}

TEST(Events, TwiceRegisteredRunsTwiceAndOffRemovesOne) {
    RfidEventHandler events;
    int calls = 0;
    const auto count = [&](const EventArgument&) { ++calls; };
    const auto first = events.on(ScanEvent::FAILED, count);
    events.on(ScanEvent::FAILED, count);
    events.emit_scan_failed();
    EXPECT_EQ(calls, 2);
    events.off(ScanEvent::FAILED, first);
    events.off(ScanEvent::FAILED, first);
    events.emit_scan_failed();
    EXPECT_EQ(calls, 3);
}

TEST(Events, RecordsReachTheirCallbacks) {
    RfidEventHandler events;
    std::vector<ScanCompletedEvent> completed;
    std::vector<TagDetectionEvent> detected;
    events.on_scan_completed([&](const ScanCompletedEvent& e) { completed.push_back(e); });
    events.on_tag_detected([&](const TagDetectionEvent& e) { detected.push_back(e); });
    events.emit_scan_completed({}, 0.5);
    events.emit_tag_detected("3141526535", "BLANK", "030104010500020605030500");
    EXPECT_EQ(completed, (std::vector<ScanCompletedEvent>{{{}, 0.5}}));
    EXPECT_EQ(
        detected,
        (std::vector<TagDetectionEvent>{{"3141526535", "BLANK", "030104010500020605030500"}}));
}

}  // namespace
}  // namespace tagwire
