#include "rfid/tagplate/tagplate_unit.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <thread>

#include "nvhw/units/unit_manager.hpp"
#include "sim/pseudo_terminal.hpp"
#include "support/eventually.hpp"
#include "tagwire/core/crc.hpp"

namespace rfid {
namespace {

using namespace std::chrono_literals;
using support::eventually;

const std::string CLEAR_FRAME = "\nTUNNEL|424410000000008EFE\r";
const std::string SCAN_FRAME = "\nTUNNEL|52430F284C\r";
// Decodes to the decimal UID "175304202".
const std::string DECIMAL_RECORD = "010000000009010203040509060700010209";
const std::string DECIMAL_UID = "175304202";
constexpr nvhw::NVUnit::Seconds STEP_DELAY{0.01};

std::string event(const std::string& data) {
    const std::string body = "ASYNCEVENT|" + data;
    return "\n" + body + tagwire::CRC::compute_crc(body) + "\r";
}

nvhw::Json record_for(const std::string& port) {
    return {{"serials_sn", {"SIMTAG01A"}}, {"port_map", {{"SIMTAG01A", port}}}};
}

// The reader's end of a pseudo-terminal, played by a thread: it answers each scan command with
// the tags on its pad and keeps every byte the unit sent.
class FakeReader {
  public:
    FakeReader()
        : thread_([this](std::stop_token stop) {
              while (!stop.stop_requested()) serve();
          }) {}
    ~FakeReader() { thread_.request_stop(); }

    const std::string& path() const { return terminal_.path(); }
    void lay(std::vector<std::string> records) {
        std::lock_guard lock(mutex_);
        records_ = std::move(records);
    }
    // A silent reader reads the commands and answers nothing.
    void silence() {
        std::lock_guard lock(mutex_);
        silent_ = true;
    }
    std::string received() const {
        std::lock_guard lock(mutex_);
        return received_;
    }
    void hang_up() {
        thread_.request_stop();
        thread_.join();
        terminal_.hang_up();
    }

  private:
    void serve() {
        const auto bytes = terminal_.receive(1 << 12, 10ms);
        std::lock_guard lock(mutex_);
        received_ += bytes;
        for (auto found = received_.find(SCAN_FRAME, answered_); found != std::string::npos;
             found = received_.find(SCAN_FRAME, answered_)) {
            answered_ = found + SCAN_FRAME.size();
            if (silent_) continue;
            std::string answer = "\nTUNNEL|OK\r" + event("3C00");
            for (const auto& record : records_) answer += event("53" + record);
            terminal_.send(answer + event("3C01"));
        }
    }

    sim::PseudoTerminal terminal_;
    mutable std::mutex mutex_;
    std::string received_;
    std::size_t answered_ = 0;
    std::vector<std::string> records_;
    bool silent_ = false;
    std::jthread thread_;  // last: it ends before what it uses goes
};

// Descriptors of this process open on the path.
int open_descriptors(const std::string& path) {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (std::filesystem::read_symlink(entry.path(), error) == path) ++count;
    }
    return count;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

class TagplateUnitTest : public ::testing::Test {
  protected:
    // The loop thread holds its unit: one left running would outlive the test, and the process.
    void TearDown() override {
        if (unit) unit->stop();
    }
    void boot() {
        unit = std::make_shared<TagplateUnit>("KTRv1-0001", record_for(reader.path()));
        ASSERT_TRUE(unit->start(STEP_DELAY));
        ASSERT_TRUE(eventually([&] { return state() == "IDLE"; }));
    }
    // Booted and scanning, with a tag on the pad that the unit has read.
    void scanning_a_tag() {
        reader.lay({DECIMAL_RECORD});
        boot();
        unit->activate();
        ASSERT_TRUE(eventually([&] { return !unit->current_tags().empty(); }));
    }
    std::string state() const { return unit->current_state().name; }
    std::size_t scans_sent() const { return occurrences(reader.received(), SCAN_FRAME); }

    FakeReader reader;
    std::shared_ptr<TagplateUnit> unit;
};

TEST(TagplateUnitModel, IsRegisteredUnderBothModelIds) {
    for (const auto* model : {"KTRv1", "K06970"}) EXPECT_TRUE(nvhw::NVUnitManager::get(model));
}

TEST(TagplateUnitModel, RefusesHardwareRecordsWithoutTheReadersPort) {
    const nvhw::Json records[] = {
        nvhw::Json::object(),
        {{"serials_sn", nvhw::Json::array()}, {"port_map", nvhw::Json::object()}},
        {{"serials_sn", {"SIMTAG01A"}}},
        {{"serials_sn", {"SIMTAG01A"}}, {"port_map", {{"OTHER", "/dev/ttyUSB0"}}}},
        {{"serials_sn", {7}}, {"port_map", nvhw::Json::object()}},
        {{"serials_sn", "SIMTAG01A"}, {"port_map", {{"SIMTAG01A", "/dev/ttyUSB0"}}}},
    };
    for (const auto& record : records)
        EXPECT_THROW(TagplateUnit("KTRv1-0001", record), std::invalid_argument) << record;
}

TEST(TagplateUnitModel, AReaderThatCannotBeOpenedAtBootLeavesTheUnitInError) {
    const auto unit =
        std::make_shared<TagplateUnit>("KTRv1-0001", record_for("/dev/no-such-tagplate"));
    ASSERT_TRUE(unit->start(STEP_DELAY));
    EXPECT_TRUE(eventually([&] { return unit->current_state().name == "ERROR"; }));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(unit->current_state().name, "ERROR");
    EXPECT_TRUE(unit->stop());
    EXPECT_EQ(unit->current_state().name, "SHUTDOWN");
}

TEST_F(TagplateUnitTest, AnInactiveUnitSendsNothingAndActivationClearsThenScans) {
    boot();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(reader.received(), "");

    unit->activate();
    ASSERT_TRUE(eventually([&] { return scans_sent() >= 3; }));
    const auto sent = reader.received();
    EXPECT_EQ(sent.substr(0, CLEAR_FRAME.size() + SCAN_FRAME.size()), CLEAR_FRAME + SCAN_FRAME);
    EXPECT_EQ(occurrences(sent, CLEAR_FRAME), 1u) << "later steps send the scan command only";
    EXPECT_EQ(state(), "SCANNING");

    unit->deactivate();
    ASSERT_TRUE(eventually([&] { return state() == "IDLE"; }));
    const auto scans = scans_sent();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(scans_sent(), scans);
}

TEST_F(TagplateUnitTest, TheTagSetFollowsThePadAndOutlivesDeactivation) {
    reader.lay({DECIMAL_RECORD});
    boot();
    EXPECT_FALSE(unit->has_read_pad());
    unit->activate();
    ASSERT_TRUE(
        eventually([&] { return unit->current_tags() == TagplateUnit::TagSet{DECIMAL_UID}; }));
    EXPECT_TRUE(unit->has_read_pad());

    reader.lay({});
    ASSERT_TRUE(eventually([&] { return unit->current_tags().empty(); }));

    reader.lay({DECIMAL_RECORD});
    ASSERT_TRUE(eventually([&] { return !unit->current_tags().empty(); }));
    unit->deactivate();
    ASSERT_TRUE(eventually([&] { return state() == "IDLE"; }));
    reader.lay({});
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(unit->current_tags(), TagplateUnit::TagSet{DECIMAL_UID});
}

TEST_F(TagplateUnitTest, AReaderThatIsGoneTakesTheUnitToErrorAndKeepsTheSet) {
    scanning_a_tag();
    reader.hang_up();
    EXPECT_TRUE(eventually([&] { return state() == "ERROR"; }));
    EXPECT_EQ(unit->current_tags(), TagplateUnit::TagSet{DECIMAL_UID});
}

TEST_F(TagplateUnitTest, ALiveReaderThatStopsAnsweringTimesOutWithoutLeavingScanning) {
    scanning_a_tag();
    reader.silence();
    const auto silenced = std::chrono::steady_clock::now();
    // The time-out's partial result, nothing, replaces the set like a complete one.
    ASSERT_TRUE(eventually([&] { return unit->current_tags().empty(); }));
    EXPECT_GE(std::chrono::steady_clock::now() - silenced, 1500ms);
    EXPECT_EQ(state(), "SCANNING");
}

TEST_F(TagplateUnitTest, StoppingAnActiveUnitClosesTheReadersPortBeforeTheStopReturns) {
    boot();
    unit->activate();
    ASSERT_TRUE(eventually([&] { return scans_sent() >= 1; }));
    const int before = open_descriptors(reader.path());
    // The unit is still held here, as its loop thread may hold it past the stop: the port
    // must be free all the same, for the unit a hardware scan builds next.
    ASSERT_TRUE(unit->stop());
    EXPECT_EQ(open_descriptors(reader.path()), before - 1);
}

}  // namespace
}  // namespace rfid
