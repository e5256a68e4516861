#include "tagwire/core/device.hpp"

#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "log_capture.hpp"
#include "serial/ports.hpp"
#include "sim/pseudo_terminal.hpp"
#include "support/eventually.hpp"
#include "tagwire/core/crc.hpp"
#include "tagwire/core/errors.hpp"

namespace tagwire {
namespace {

using namespace std::chrono_literals;
using support::eventually;

const std::string CLEAR_FRAME =
    "\nTUNNEL|42441000000000"
    "8EFE\r";
const std::string SCAN_FRAME =
    "\nTUNNEL|52430F"
    "284C\r";
const std::string DECIMAL_RECORD = "010000000009010203040509060700010209";

// A frame from the reader; events carry 4 checksum characters after their data.
std::string frame(const std::string& body) { return "\n" + body + "\r"; }
std::string event(const std::string& data) {
    const std::string body = "ASYNCEVENT|" + data;
    return frame(body + CRC::compute_crc(body));
}
std::string scan_state(const std::string& state) { return event("3C" + state); }

// A clock the test moves by hand.
class ManualClock {
  public:
    std::chrono::steady_clock::time_point now() const {
        std::lock_guard lock(mutex_);
        return now_;
    }
    void advance(std::chrono::milliseconds by) {
        std::lock_guard lock(mutex_);
        now_ += by;
    }

  private:
    mutable std::mutex mutex_;
    std::chrono::steady_clock::time_point now_{};
};

// What the device reported through its events.
class EventLog {
  public:
    explicit EventLog(RfidEventHandler& events) {
        events.on_scan_started([this] { add("started"); });
        events.on_scan_failed([this] { add("failed"); });
        events.on_scan_completed([this](const ScanCompletedEvent& e) {
            add("completed");
            std::lock_guard lock(mutex_);
            completed_.push_back(e);
        });
        events.on_tag_detected([this](const TagDetectionEvent& e) { add("tag " + e.tag_uid); });
    }
    std::vector<std::string> names() const {
        std::lock_guard lock(mutex_);
        return names_;
    }
    std::vector<ScanCompletedEvent> completed() const {
        std::lock_guard lock(mutex_);
        return completed_;
    }
    bool saw(const std::string& name) const { return std::ranges::count(names(), name) > 0; }

  private:
    void add(std::string name) {
        std::lock_guard lock(mutex_);
        names_.push_back(std::move(name));
    }
    mutable std::mutex mutex_;
    std::vector<std::string> names_;
    std::vector<ScanCompletedEvent> completed_;
};

// A connected device on a pseudo-terminal whose other end the test plays as the reader.
class DeviceTest : public ::testing::Test {
  protected:
    DeviceTest() : device(reader.path(), options()) { device.connect(); }
    // The listener calls into the event log, which goes first.
    ~DeviceTest() override { device.disconnect(); }

    RfidDevice::Options options() {
        RfidDevice::Options options;
        options.clock = [this] { return clock.now(); };
        options.clear_pause = 0ms;
        return options;
    }
    // Everything the device sent within `wait`.
    std::string sent(std::chrono::milliseconds wait = 200ms) {
        return reader.receive(1 << 16, wait);
    }

    testing::LogCapture log{"core.device"};
    ManualClock clock;
    sim::PseudoTerminal reader;
    RfidDevice device;
    EventLog events{device.events()};
};

TEST_F(DeviceTest, DuplicateUidGivesOneEntryAndOneEvent) {
    auto scan = std::async(std::launch::async, [&] { return device.scan(5.0); });
    EXPECT_EQ(reader.receive(CLEAR_FRAME.size() + SCAN_FRAME.size()), CLEAR_FRAME + SCAN_FRAME);
    reader.send(frame("TUNNEL|OK") + scan_state("00") + event("53" + DECIMAL_RECORD) +
                event("53" + DECIMAL_RECORD) + scan_state("01"));
    EXPECT_EQ(scan.get(), std::vector<std::string>{"175304202"});
    // The listener tells the end of the scan after it has released the scan's caller.
    ASSERT_TRUE(eventually([&] { return events.saw("completed"); }));
    EXPECT_EQ(events.names(), (std::vector<std::string>{"started", "tag 175304202", "completed"}));
    ASSERT_EQ(events.completed().size(), 1u);
    EXPECT_EQ(events.completed()[0].tags_found, std::vector<std::string>{"175304202"});
    EXPECT_FALSE(device.is_scanning());
}

TEST_F(DeviceTest, SilentReaderTimesOutAndScanWithoutClearSendsOnlyTheScan) {
    auto scan = std::async(std::launch::async, [&] { return device.scan(0.2, false); });
    EXPECT_EQ(sent(), SCAN_FRAME);
    // The manual clock stands still: move it past the time-out.
    clock.advance(300ms);
    EXPECT_EQ(scan.get(), std::vector<std::string>{});
    EXPECT_EQ(log.count("WARNING Scan timeout"), 1u);
    EXPECT_FALSE(device.is_scanning());
    EXPECT_TRUE(events.names().empty());
}

TEST_F(DeviceTest, FailureEndsTheScanWithWhatWasCollected) {
    auto scan = std::async(std::launch::async, [&] { return device.scan(5.0, false); });
    EXPECT_EQ(reader.receive(SCAN_FRAME.size()), SCAN_FRAME);
    reader.send(event("51030104010500020605030500") + scan_state("04"));
    EXPECT_EQ(scan.get(), std::vector<std::string>{"3141526535"});
    ASSERT_TRUE(eventually([&] { return events.saw("failed"); }));
    EXPECT_EQ(events.names(), (std::vector<std::string>{"tag 3141526535", "failed"}));
}

TEST_F(DeviceTest, CommandResponseCompletesAScanAfterThreeSecondsOnly) {
    device.start_async_scan();
    EXPECT_EQ(sent(), CLEAR_FRAME + SCAN_FRAME);

    clock.advance(2500ms);
    reader.send(frame("TUNNEL|OK") + event("52"
                                           "4142434445464748494A"));
    ASSERT_TRUE(eventually([&] { return events.saw("tag WRITTEN_4142434445464748"); }));
    EXPECT_TRUE(device.is_scanning()) << "2.5 s is not enough";

    clock.advance(1000ms);
    reader.send(frame("TUNNEL|OK"));
    ASSERT_TRUE(eventually([&] { return events.saw("completed"); }));
    EXPECT_FALSE(device.is_scanning());
    ASSERT_EQ(events.completed().size(), 1u);
    EXPECT_EQ(events.completed()[0], (ScanCompletedEvent{{"WRITTEN_4142434445464748"}, 3.5}));
}

TEST_F(DeviceTest, CancellationsGoOnAndLowerCaseEventsComplete) {
    device.start_async_scan();
    reader.send(scan_state("02") + scan_state("03") + event("53" + DECIMAL_RECORD));
    ASSERT_TRUE(eventually([&] { return events.saw("tag 175304202"); }));
    EXPECT_TRUE(device.is_scanning());
    reader.send(frame("asyncevent|3c01abcd"));
    ASSERT_TRUE(eventually([&] { return events.saw("completed"); }));
    EXPECT_FALSE(device.is_scanning());
    EXPECT_EQ(events.names().back(), "completed");
}

TEST_F(DeviceTest, BadEventsAreDroppedAndTheListenerGoesOn) {
    reader.send(event("Z1") + frame("ASYNCEVENT|3ABCD") + frame("GARBAGE") + event("7700") +
                event("53" + DECIMAL_RECORD));
    ASSERT_TRUE(eventually([&] { return events.saw("tag 175304202"); }));
    EXPECT_EQ(log.count("ERROR Error handling async event: invalid hex byte 'Z1'"), 1u);
    EXPECT_EQ(log.count("DEBUG Event data: 3"), 1u);
    EXPECT_EQ(log.count("DEBUG Unknown message format: GARBAGE"), 1u);
    EXPECT_EQ(log.count("DEBUG Unknown event type: 0x77"), 1u);
    EXPECT_EQ(device.tags_found(), std::vector<std::string>{"175304202"});
}

TEST_F(DeviceTest, ContinuousScansNumberFromOneAtEachStart) {
    std::mutex mutex;
    std::vector<ContinuousScanResult> results;
    const auto collect = [&](const ContinuousScanResult& result) {
        std::lock_guard lock(mutex);
        results.push_back(result);
    };
    const auto count = [&] {
        std::lock_guard lock(mutex);
        return results.size();
    };
    // Each scan lasts until the manual clock, moved while waiting here, passes its period.
    for (int start = 0; start < 2; ++start) {
        ASSERT_TRUE(device.start_continuous_scan(collect, 0.02, 0.02));
        EXPECT_THROW(device.scan(), ScanError);
        ASSERT_TRUE(eventually([&] {
            clock.advance(5ms);
            return count() >= 3;
        }));
        EXPECT_TRUE(device.stop_continuous_scan());
        std::lock_guard lock(mutex);
        EXPECT_EQ(results[0].scan_number, 1);
        EXPECT_EQ(results[1].scan_number, 2);
        results.clear();
    }
    const std::string commands = sent(50ms);
    EXPECT_EQ(commands.find(CLEAR_FRAME), std::string::npos) << "continuous scans never clear";
    EXPECT_TRUE(commands.starts_with(SCAN_FRAME));

    const auto lines = log.lines().size();
    EXPECT_FALSE(device.stop_continuous_scan());
    EXPECT_EQ(log.lines().size(), lines) << "stopping when not scanning logs nothing";
    EXPECT_FALSE(device.continuous_scan_stats().is_active);
}

TEST(ContinuousScanResult, TextForm) {
    EXPECT_EQ((ContinuousScanResult{{"a", "b"}, 0.4712, 3, 0.0}.to_string()),
              "Scan #3: 2 tags in 0.47s");
}

struct Refusal {
    std::string name;
    double frequency;
    double timeout;
    bool callable;
    std::string message;
};

class ContinuousRefusalTest : public DeviceTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(ContinuousRefusalTest, RefusedWithoutAThread) {
    const Refusal& refusal = GetParam();
    RfidDevice::ContinuousScanCallback callback;
    if (refusal.callable) callback = [](const ContinuousScanResult&) {};
    try {
        device.start_continuous_scan(callback, refusal.frequency, refusal.timeout);
        FAIL() << "started";
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(e.what(), refusal.message);
    }
    EXPECT_FALSE(device.is_continuous_scanning());
    EXPECT_FALSE(device.stop_continuous_scan());
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, ContinuousRefusalTest,
    ::testing::Values(Refusal{"ZeroFrequency", 0.0, 5.0, true, "scan frequency must be positive"},
                      Refusal{"NegativeTimeout", 0.5, -1.0, true, "scan timeout must be positive"},
                      Refusal{"NotCallable", 0.5, 5.0, false, "callback must be callable"}),
    [](const auto& info) { return info.param.name; });

TEST_F(DeviceTest, ContinuousScanRefusedWhileActiveOrDuringASingleScan) {
    const auto ignore = [](const ContinuousScanResult&) {};
    device.start_async_scan();
    EXPECT_THROW(device.start_continuous_scan(ignore), ScanError);
    reader.send(scan_state("01"));
    ASSERT_TRUE(eventually([&] { return !device.is_scanning(); }));
    ASSERT_TRUE(device.start_continuous_scan(ignore));
    try {
        device.start_continuous_scan(ignore);
        FAIL() << "started twice";
    } catch (const ScanError& e) {
        EXPECT_STREQ(e.what(), "Continuous scanning is already active");
    }
}

TEST_F(DeviceTest, VanishedReaderCountsAsDisconnected) {
    reader.hang_up();
    ASSERT_TRUE(eventually([&] { return !device.is_connected(); }));
    try {
        device.scan();
        FAIL() << "scanned a vanished reader";
    } catch (const DeviceError& e) {
        EXPECT_STREQ(e.what(), "Device not connected");
    }
    EXPECT_THROW(device.start_continuous_scan([](const ContinuousScanResult&) {}), DeviceError);
}

TEST(Device, RefusesScansUntilConnectedAndReportsAMissingReader) {
    serial::ScopedPortSource source([] { return std::vector<serial::PortInfo>{}; });
    RfidDevice device;
    EXPECT_THROW(device.scan(), DeviceError);
    EXPECT_THROW(device.start_async_scan(), DeviceError);
    try {
        device.connect();
        FAIL() << "connected";
    } catch (const DeviceError& e) {
        EXPECT_STREQ(e.what(), "Failed to connect: Failed to connect to any RFID device");
    }
}

}  // namespace
}  // namespace tagwire
