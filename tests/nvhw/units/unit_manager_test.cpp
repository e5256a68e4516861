// The manager turning unit entries into units, booting and stopping them; the registry; the
// single instance.

#include "nvhw/units/unit_manager.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <ranges>
#include <stdexcept>

#include "fake_cameras.hpp"
#include "log_capture.hpp"
#include "nvhw/units/backend_lookup.hpp"
#include "nvhw/units/singleton.hpp"
#include "probe_unit.hpp"
#include "serial/ports.hpp"
#include "sim/backend/standin_backend.hpp"

namespace nvhw::testing {
namespace {

// A unit whose devices cannot be opened.
class BrokenUnit : public ProbeUnit {
  public:
    BrokenUnit(std::string serial_number, Json hardware)
        : ProbeUnit(std::move(serial_number), std::move(hardware)) {
        throw std::runtime_error("Camera CAM9 cannot be opened");
    }
};

// Records the thread that destroys it.
Journal destructions;
class MortalUnit : public ProbeUnit {
  public:
    using ProbeUnit::ProbeUnit;
    ~MortalUnit() override {
        char name[16] = "";
        pthread_getname_np(pthread_self(), name, sizeof name);
        destructions.record(serial_number() + " destroyed on " + name);
    }
};

const UnitRegistrar<ProbeUnit> probe_registrar{"PRB1", "PRB2"};
const UnitRegistrar<BrokenUnit> broken_registrar{"PRBX"};
const UnitRegistrar<MortalUnit> mortal_registrar{"PRBM"};

std::vector<std::string> serial_numbers(const NVUnitManager& manager) {
    const auto units = manager.units();
    return {units.begin(), units.end()};
}

Json entry(const std::string& serial_number, Json serials_sn = Json::array()) {
    return {{"serial_number", serial_number},
            {"hardware", {{"cameras_sn", {"CAM1"}}, {"serials_sn", serials_sn}}}};
}

class UnitManager : public LogCaptureTest {
  protected:
    UnitManager() : LogCaptureTest("NVUnitManager") {}
    void SetUp() override {
        LogCaptureTest::SetUp();
        FakeCameras::installed().set({"CAM1"});
        manager = std::make_unique<NVUnitManager>();
    }
    void TearDown() override {
        manager->stop();
        LogCaptureTest::TearDown();
    }

    std::shared_ptr<ProbeUnit> unit(std::string_view serial_number) const {
        return std::dynamic_pointer_cast<ProbeUnit>((*manager)[serial_number]);
    }
    void build(Json units) { manager->build_units(units); }

    const serial::ScopedPortSource ports{[] {
        return std::vector<serial::PortInfo>{
            {"/dev/ttyUSB0", std::nullopt, "FTDI", "TAG1", 0x0403, 0x6001},
            {"/dev/ttyACM0", std::nullopt, "Arduino (www.arduino.cc)", "ARD1", 0x2341, 0x0043},
        };
    }};
    std::unique_ptr<NVUnitManager> manager;
};

TEST_F(UnitManager, ScansTheHardwareWhenConstructed) {
    EXPECT_EQ(manager->cameras(), std::vector<std::string>{"CAM1"});
    EXPECT_EQ(manager->serials(),
              (SerialDevices{{"ARD1", "/dev/ttyACM0"}, {"TAG1A", "/dev/ttyUSB0"}}));
    EXPECT_EQ(
        log->lines(),
        std::vector<std::string>{
            "INFO||Norvane Unit Manager initialized.Detected cameras: [\"CAM1\"]Detected serial "
            "devices: {\"ARD1\":\"/dev/ttyACM0\",\"TAG1A\":\"/dev/ttyUSB0\"}"});
    EXPECT_TRUE(serial_numbers(*manager).empty());
}

TEST_F(UnitManager, BuildsAUnitPerEntryAndSkipsTheEntriesThatFail) {
    Json units = Json::array({
        entry("PRB1-0001", {"TAG1A", "ARD1"}),
        entry("NOPE-0001"),
        entry("PRBX-0001"),
        entry("PRB2-0002", {"ARD1", "GONE1"}),
        {{"serial_number", "PRB1-0003"}},
        {{"serial_number", "PRB1-0004"}, {"hardware", {{"cameras_sn", {"CAM1"}}}}},
        entry("PRB2-0005"),
    });
    manager->build_units(units);

    EXPECT_EQ(serial_numbers(*manager), (std::vector<std::string>{"PRB1-0001", "PRB2-0005"}));
    EXPECT_EQ(log->count("Failed to build unit"), 5u);
    for (const char* line : {
             "ERROR||Failed to build unit NOPE-0001: Device type not found in device registry. "
             "Please provide a "
             "class for the device type or correct the database entry.",
             "ERROR||Failed to build unit PRBX-0001: Camera CAM9 cannot be opened",
             "ERROR||Failed to build unit PRB2-0002: Serial device with serial number 'GONE1' "
             "requested but not "
             "found in the scanned devices.",
             "ERROR||Failed to build unit PRB1-0003: The unit entry has no hardware record",
             "ERROR||Failed to build unit PRB1-0004: The hardware record has no serials_sn list",
         }) {
        EXPECT_TRUE(log->contains(line)) << line;
    }
    // port_map is filled in place, also for the entry that failed on its second device.
    const Json ports{{"TAG1A", "/dev/ttyUSB0"}, {"ARD1", "/dev/ttyACM0"}};
    EXPECT_EQ(units[0]["hardware"]["port_map"], ports);
    EXPECT_EQ(unit("PRB1-0001")->hardware()["port_map"], ports);
    EXPECT_EQ(units[3]["hardware"]["port_map"], (Json{{"ARD1", "/dev/ttyACM0"}}));
    EXPECT_FALSE(units[6]["hardware"].contains("port_map"));
    EXPECT_FALSE(unit("PRB1-0001")->is_running());
}

TEST_F(UnitManager, KeepsTheUnitsStillInTheReplyAndClearsTheOthers) {
    build(Json::array({entry("PRB1-0001"), entry("PRB1-0002")}));
    ASSERT_TRUE(manager->boot_units());
    const auto cleared = unit("PRB1-0001");
    const auto kept = unit("PRB1-0002");

    build(Json::array({entry("PRB1-0002", {"TAG1A"}), entry("PRB1-0003")}));
    EXPECT_EQ(serial_numbers(*manager), (std::vector<std::string>{"PRB1-0002", "PRB1-0003"}));
    EXPECT_TRUE(log->contains("INFO||Clearing existing unit PRB1-0001"));
    EXPECT_EQ(cleared->current_state().name, "SHUTDOWN");
    EXPECT_FALSE(cleared->is_running());
    EXPECT_EQ(unit("PRB1-0002"), kept);
    EXPECT_TRUE(kept->is_running());
    EXPECT_FALSE(kept->hardware().contains("port_map"));  // its record stays as first built

    // Booting again starts only the new unit (starting a running one would throw).
    EXPECT_FALSE(unit("PRB1-0003")->is_running());
    EXPECT_TRUE(manager->boot_units());
    EXPECT_TRUE(unit("PRB1-0003")->is_running());

    build(Json::array());
    EXPECT_TRUE(serial_numbers(*manager).empty());
    EXPECT_EQ(kept->current_state().name, "SHUTDOWN");
}

TEST_F(UnitManager, StopStopsEveryUnitAndReportsAnyNeverStarted) {
    build(Json::array({entry("PRB1-0001"), entry("PRB1-0002"), entry("PRB1-0003")}));
    ASSERT_TRUE(unit("PRB1-0001")->start());
    ASSERT_TRUE(unit("PRB1-0003")->start());
    EXPECT_FALSE(manager->stop());
    EXPECT_FALSE(unit("PRB1-0001")->is_running());
    EXPECT_EQ(unit("PRB1-0003")->current_state().name, "SHUTDOWN");
    EXPECT_EQ(serial_numbers(*manager).size(), 3u);

    EXPECT_TRUE(NVUnitManager().stop());  // a manager without units
}

TEST_F(UnitManager, RefusesAReplyThatIsNotAListOfEntriesBeforeChangingAnything) {
    build(Json::array({entry("PRB1-0001")}));
    for (Json reply : {Json::array({entry("PRB1-0002"), {{"hardware", Json::object()}}}),
                       Json::array({"PRB1-0002"}), Json{{"serial_number", "PRB1-0002"}}, Json()}) {
        EXPECT_THROW(manager->build_units(reply), std::invalid_argument) << reply;
        EXPECT_EQ(serial_numbers(*manager), std::vector<std::string>{"PRB1-0001"});
    }
}

TEST_F(UnitManager, SkipsAnEntryWhoseSerialNumberIsNotText) {
    build(Json::array({entry("PRB1-0001")}));
    Json units = Json::array({entry("PRB1-0002"), entry("PRB1-0003"), entry("PRB1-0004")});
    units[0]["serial_number"] = 7;
    units[1]["serial_number"] = nullptr;
    manager->build_units(units);
    EXPECT_EQ(serial_numbers(*manager), std::vector<std::string>{"PRB1-0004"});
    EXPECT_TRUE(log->contains("ERROR||Skipped a unit entry whose serial_number is not text: 7"));
    EXPECT_TRUE(log->contains("ERROR||Skipped a unit entry whose serial_number is not text: null"));
}

TEST_F(UnitManager, FindsUnitsBySerialNumber) {
    const auto units = manager->units();  // a live view
    build(Json::array({entry("PRB1-0001"), entry("PRB1-0002")}));
    EXPECT_EQ(std::ranges::distance(units), 2);
    EXPECT_TRUE(manager->contains("PRB1-0002"));
    EXPECT_EQ((*manager)["PRB1-0002"]->serial_number(), "PRB1-0002");
    EXPECT_FALSE(manager->contains("PRB1-0009"));
    EXPECT_THROW((*manager)["PRB1-0009"], std::out_of_range);

    EXPECT_TRUE(manager->remove("PRB1-0001"));
    EXPECT_FALSE(manager->remove("PRB1-0001"));
    EXPECT_EQ(serial_numbers(*manager), std::vector<std::string>{"PRB1-0002"});
}

// The loop thread holds on to its unit, so the unit lives until the thread lets go.
TEST_F(UnitManager, UnitClearedWhileItsThreadStillRunsIsDestroyedByThatThread) {
    build(Json::array({entry("PRBM-0001")}));
    WaitableFlag release;
    unit("PRBM-0001")->hook = [&](ProbeUnit&, std::string_view call) {
        if (call == "on_enter_off") release.wait_for(WAIT_LIMIT);
    };
    ASSERT_TRUE(manager->boot_units());
    ASSERT_TRUE(unit("PRBM-0001")->journal.wait_for("on_enter_off", 2));

    build(Json::array());  // its stop gives up after 2 s
    EXPECT_TRUE(serial_numbers(*manager).empty());
    EXPECT_TRUE(destructions.entries().empty());
    release.set();
    EXPECT_TRUE(destructions.wait_for("PRBM-0001 destroyed on FSM-PRBM-0001"));
}

TEST(UnitRegistry, LaterRegistrationOfAnIdWins) {
    EXPECT_FALSE(NVUnitManager::get("NOPE"));
    NVUnitManager::register_model("PRBR", [](std::string serial_number, Json hardware) {
        return std::make_shared<ProbeUnit>(std::move(serial_number), std::move(hardware));
    });
    const UnitRegistrar<MortalUnit> later{"PRBR"};
    const auto built = NVUnitManager::get("PRBR")("PRBR-0001", Json::object());
    EXPECT_NE(dynamic_cast<MortalUnit*>(built.get()), nullptr);
    EXPECT_TRUE(NVUnitManager::get("PRB2"));  // one class under several ids
}

class ManagerWithBackend : public UnitManager {
  protected:
    void lookup() { manager->build_units_from_backend("s3cr3t", backend.base_url()); }

    sim::backend::StandinBackend backend{[] {
        sim::backend::StandinOptions options;
        options.units = sim::backend::UnitTable(
            Json::array({entry("PRB1-0001", {"TAG1A"}), entry("PRB1-0002")}));
        return options;
    }()};
};

TEST_F(ManagerWithBackend, BuildsTheUnitsTheBackendNamesForTheScannedDevices) {
    lookup();
    EXPECT_EQ(serial_numbers(*manager), (std::vector<std::string>{"PRB1-0001", "PRB1-0002"}));
    EXPECT_EQ(unit("PRB1-0001")->hardware()["port_map"], (Json{{"TAG1A", "/dev/ttyUSB0"}}));
    ASSERT_EQ(backend.requests().size(), 1u);
    EXPECT_EQ(backend.requests()[0].body.dump(),
              R"({"cameras":["CAM1"],"serial_devices":["ARD1","TAG1A"]})");
    EXPECT_TRUE(log->contains("INFO||Building units from backend"));
    EXPECT_TRUE(
        log->contains("DEBUG||Fetched units from backend: [{\"serial_number\":\"PRB1-0001\""));
}

// A refusal is not an empty workstation: the units stay, running, and the reason is logged.
TEST_F(ManagerWithBackend, FailedLookupLeavesTheUnitsAlone) {
    using sim::backend::Failure;
    lookup();
    ASSERT_TRUE(manager->boot_units());
    const struct {
        Failure failure;
        std::string reason;
    } cases[] = {
        {Failure::unauthorized, "401 Unauthorized"},
        {Failure::forbidden, "403 Forbidden"},
        {Failure::server_error, "500 Internal Server Error"},
        {Failure::not_json, "the reply is not JSON"},
        {Failure::not_utf8, "the reply is not JSON"},
        {Failure::redirect_loop, "redirects"},
        {Failure::dropped, "POST " + backend.base_url()},
    };
    for (const auto& [failure, reason] : cases) {
        backend.set_behaviour({.failure = failure});
        EXPECT_THROW(lookup(), BackendLookupError) << reason;
        const std::string logged = log->lines().back();
        EXPECT_TRUE(logged.starts_with("ERROR||Backend unit lookup failed: ") &&
                    logged.find(reason) != std::string::npos)
            << logged;
        EXPECT_EQ(serial_numbers(*manager), (std::vector<std::string>{"PRB1-0001", "PRB1-0002"}));
        EXPECT_TRUE(unit("PRB1-0001")->is_running() && unit("PRB1-0002")->is_running());
    }
    EXPECT_FALSE(log->contains("Clearing existing unit"));
}

TEST_F(ManagerWithBackend, EntryWithoutASerialNumberFailsTheLookup) {
    lookup();
    Json entries = Json::array({entry("PRB1-0003"), entry("PRB1-0004")});
    entries[0].erase("serial_number");
    backend.set_units(sim::backend::UnitTable(entries));
    EXPECT_THROW(lookup(), BackendLookupError);
    EXPECT_EQ(serial_numbers(*manager), (std::vector<std::string>{"PRB1-0001", "PRB1-0002"}));

    entries[0]["serial_number"] = Json::array({"PRB1-0003"});  // not text: only this entry goes
    backend.set_units(sim::backend::UnitTable(entries));
    lookup();
    EXPECT_EQ(serial_numbers(*manager), std::vector<std::string>{"PRB1-0004"});
    EXPECT_TRUE(
        log->contains("Skipped a unit entry whose serial_number is not text: [\"PRB1-0003\"]"));
}

TEST_F(ManagerWithBackend, WithoutDevicesTheBackendIsNotAsked) {
    lookup();
    FakeCameras::installed().set({});
    const serial::ScopedPortSource no_ports([] { return std::vector<serial::PortInfo>{}; });
    manager->scan_hardware();
    lookup();
    EXPECT_TRUE(log->contains("WARNING||No cameras or serial devices detected."));
    EXPECT_EQ(backend.requests().size(), 1u);
    EXPECT_TRUE(serial_numbers(*manager).empty());
}

class TestService : public NVUnitManager {
  public:
    TestService() : NVUnitManager("TestService") {}
};

TEST(SingleInstance, IsBuiltOnFirstUseAndAnewAfterReset) {
    reset_logging();
    FakeCameras::installed().set({"CAM1"});
    Singleton::reset();
    const int scans = FakeCameras::installed().scans();
    const auto first = Singleton::instance<TestService>();
    EXPECT_EQ(Singleton::instance<TestService>(), first);
    EXPECT_EQ(FakeCameras::installed().scans(), scans + 1);
    EXPECT_NE(std::static_pointer_cast<NVUnitManager>(first), Singleton::instance<NVUnitManager>());

    Json units = Json::array({entry("PRB1-0001")});
    first->build_units(units);
    Singleton::reset();
    const auto second = Singleton::instance<TestService>();
    EXPECT_NE(second, first);
    EXPECT_TRUE(serial_numbers(*second).empty());
    EXPECT_EQ(FakeCameras::installed().scans(), scans + 3);  // NVUnitManager's, then the new one's
    Singleton::reset();
    reset_logging();
}

}  // namespace
}  // namespace nvhw::testing
