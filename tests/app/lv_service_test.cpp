// The service object: selection, activation with the emitter, user input routing, the tag-reader
// look-up, and the view of the selected unit that the preview tasks read.

#include "app/lv_service.hpp"

#include <gtest/gtest.h>

#include "serial/ports.hpp"
#include "tests/nvhw/units/fake_cameras.hpp"
#include "tests/nvhw/units/log_capture.hpp"
#include "tests/nvhw/units/probe_unit.hpp"

namespace app {
namespace {

using nvhw::Json;
using nvhw::testing::ProbeUnit;

// Records the model operations the service calls, and whether activation brought an emitter.
class RecordingUnit : public ProbeUnit {
  public:
    using ProbeUnit::ProbeUnit;
    void activate(nvhw::StatusEmitter emitter) override {
        journal.record(emitter ? "activate with emitter" : "activate");
    }
    void deactivate() override { journal.record("deactivate"); }
    void handle_user_input(const Json& data) override {
        journal.record("handle_user_input " + data.dump());
    }
};

class TagReaderUnit : public RecordingUnit {
    using RecordingUnit::RecordingUnit;
};

const nvhw::UnitRegistrar<RecordingUnit> recording_registrar{"KREC"};
const nvhw::UnitRegistrar<TagReaderUnit> tag_reader_registrar{"KTAG"};

Json entries(std::initializer_list<const char*> serial_numbers) {
    Json list = Json::array();
    for (const char* serial_number : serial_numbers) {
        list.push_back(
            {{"serial_number", serial_number},
             {"hardware", {{"cameras_sn", Json::array()}, {"serials_sn", Json::array()}}}});
    }
    return list;
}

std::vector<std::string> model_calls(const ProbeUnit& unit) {
    std::vector<std::string> calls;
    for (auto& entry : unit.journal.entries()) {
        if (!entry.starts_with("on_")) calls.push_back(std::move(entry));
    }
    return calls;
}

class LVServiceTest : public nvhw::testing::LogCaptureTest {
  protected:
    LVServiceTest() : LogCaptureTest("LVService") {}
    void SetUp() override {
        LogCaptureTest::SetUp();
        nvhw::testing::FakeCameras::installed().set({});
        nvhw::Singleton::reset();
        service = LVService::instance();
        build({"KREC-0001", "KREC-0002"});
    }
    void TearDown() override {
        service.reset();
        nvhw::Singleton::reset();
        LogCaptureTest::TearDown();
    }

    void build(std::initializer_list<const char*> serial_numbers) {
        Json list = entries(serial_numbers);
        service->build_units(list);
    }
    // The model operations the unit was called with, without its own callbacks.
    std::vector<std::string> calls(const std::string& serial_number) const {
        return model_calls(*std::dynamic_pointer_cast<ProbeUnit>((*service)[serial_number]));
    }

    const serial::ScopedPortSource no_ports{[] { return std::vector<serial::PortInfo>{}; }};
    std::shared_ptr<LVService> service;
    const nvhw::StatusEmitter emitter = [](std::string_view, const Json&) {};
};

using Calls = std::vector<std::string>;

TEST_F(LVServiceTest, IsOneInstanceUntilReset) {
    EXPECT_EQ(LVService::instance(), service);
    nvhw::Singleton::reset();
    const auto fresh = LVService::instance();
    EXPECT_NE(fresh, service);
    EXPECT_TRUE(std::ranges::empty(fresh->units()));
}

TEST_F(LVServiceTest, SelectingActivatesWithTheEmitterAndDeactivatesThePrevious) {
    service->set_status_emitter(emitter);
    EXPECT_TRUE(service->select_lv_unit("KREC-0001"));
    EXPECT_EQ(calls("KREC-0001"), Calls{"activate with emitter"});
    EXPECT_TRUE(log->contains("Selected unit changed from  to KREC-0001"));

    EXPECT_TRUE(service->select_lv_unit("KREC-0002"));
    EXPECT_EQ(calls("KREC-0001"), (Calls{"activate with emitter", "deactivate"}));
    EXPECT_EQ(calls("KREC-0002"), Calls{"activate with emitter"});
    const auto lines = log->lines();
    const auto changed =
        std::ranges::find(lines, "INFO||Selected unit changed from KREC-0001 to KREC-0002");
    ASSERT_NE(changed, lines.end());
    EXPECT_EQ(*std::next(changed), "INFO||Deselecting unit KREC-0001");
    EXPECT_EQ(service->active_lv_unit()->serial_number(), "KREC-0002");
}

TEST_F(LVServiceTest, SelectingTheSelectedUnitAgainDoesNothing) {
    service->select_lv_unit("KREC-0001");
    const auto lines = log->lines().size();
    service->set_status_emitter(emitter);  // a changed emitter does not reactivate
    EXPECT_TRUE(service->select_lv_unit("KREC-0001"));
    EXPECT_EQ(calls("KREC-0001"), Calls{"activate"});
    EXPECT_EQ(log->lines().size(), lines);
}

TEST_F(LVServiceTest, SelectingAnUnknownUnitFailsAndKeepsTheSelection) {
    service->select_lv_unit("KREC-0001");
    try {
        service->select_lv_unit("KREC-0404");
        FAIL() << "no failure";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "Unit KREC-0404 not found in registered units.");
    }
    EXPECT_EQ(service->active_lv_unit()->serial_number(), "KREC-0001");
}

TEST_F(LVServiceTest, DeselectingWithNothingSelectedLogsNothing) {
    const auto lines = log->lines().size();
    EXPECT_TRUE(service->deselect_lv_unit());
    EXPECT_EQ(log->lines().size(), lines);
}

TEST_F(LVServiceTest, AUnitRemovedByAScanLeavesNoActiveUnitAndIsNotCalledOnDeselect) {
    service->select_lv_unit("KREC-0001");
    const auto removed = std::dynamic_pointer_cast<ProbeUnit>((*service)["KREC-0001"]);
    build({"KREC-0002"});
    EXPECT_EQ(service->active_lv_unit(), nullptr);
    EXPECT_EQ(service->active_unit_view()->unit(), nullptr);
    EXPECT_TRUE(service->deselect_lv_unit());
    EXPECT_TRUE(log->contains("Deselecting unit KREC-0001"));
    EXPECT_EQ(model_calls(*removed), Calls{"activate"});
}

TEST_F(LVServiceTest, TheViewFollowsTheSelectionAndIsClearedWhenTheServiceIsDropped) {
    const auto view = service->active_unit_view();
    EXPECT_EQ(view->unit(), nullptr);
    service->select_lv_unit("KREC-0002");
    EXPECT_EQ(view->unit(), (*service)["KREC-0002"]);
    // Removed and built again under the same serial number: the new unit is the selected one.
    service->remove("KREC-0002");
    EXPECT_EQ(view->unit(), nullptr);
    build({"KREC-0001", "KREC-0002"});
    EXPECT_EQ(view->unit(), (*service)["KREC-0002"]);
    service->deselect_lv_unit();
    EXPECT_EQ(view->unit(), nullptr);

    service->select_lv_unit("KREC-0001");
    service.reset();
    nvhw::Singleton::reset();
    EXPECT_EQ(view->unit(), nullptr);
}

TEST_F(LVServiceTest, UserInputReachesOnlyTheSelectedUnit) {
    const Json dropped[] = {
        {{"unit", "KREC-0002"}, {"stoneType", "ruby"}},
        {{"stoneType", "ruby"}},
        Json(nullptr),
        {{"unit", 7}},
    };
    for (const auto& data : dropped) service->handle_user_input(data);  // nothing selected
    service->select_lv_unit("KREC-0001");
    for (const auto& data : dropped) service->handle_user_input(data);
    const Json accepted = {{"unit", "KREC-0001"}, {"stoneType", "ruby"}};
    service->handle_user_input(accepted);

    EXPECT_EQ(calls("KREC-0001"), (Calls{"activate", "handle_user_input " + accepted.dump()}));
    EXPECT_EQ(calls("KREC-0002"), Calls{});
    EXPECT_EQ(log->count("ERROR||Unit: KREC-0002 is not active"), 2u);
    EXPECT_EQ(log->count("ERROR||Unit:  is not active"), 4u);  // no unit, and no mapping at all
    EXPECT_EQ(log->count("ERROR||Unit: 7 is not active"), 2u);
}

TEST_F(LVServiceTest, TheTagplateUnitIsTheFirstTagReaderBuilt) {
    EXPECT_EQ(service->get_tagplate_unit<TagReaderUnit>(), nullptr);
    EXPECT_TRUE(log->contains("WARNING||Error when attempting to get a tagplate unit: "));
    build({"KREC-0001", "KTAG-0002", "KTAG-0001"});
    EXPECT_EQ(service->get_tagplate_unit<TagReaderUnit>()->serial_number(), "KTAG-0002");
}

}  // namespace
}  // namespace app
