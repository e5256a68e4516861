// A program that links lv_tw finds the Tarnwick unit in the model registry without naming
// the class anywhere: the registration survives static linking.

#include <gtest/gtest.h>

#include "../../nvhw/units/log_capture.hpp"
#include "nvhw/units/unit_manager.hpp"
#include "sim/camera_simulator.hpp"
#include "sim/motion_controller.hpp"

namespace {

using nvhw::Json;
using nvhw::NVUnitManager;

class TarnwickRegistration : public nvhw::testing::LogCaptureTest {
  protected:
    TarnwickRegistration() : LogCaptureTest("K58640") {}
};

TEST_F(TarnwickRegistration, BuildsBothTarnwickModelsFromOneClass) {
    const auto simulator = sim::install_camera_simulator();
    simulator->add_camera({.serial_number = "SIMTW0007", .sensor = {1280, 1024}});
    const sim::MotionController controller;
    for (const char* model : {"K58640", "K58641"}) EXPECT_TRUE(NVUnitManager::get(model)) << model;

    const auto unit = NVUnitManager::get("K58641")(
        "K58641-0007", {{"cameras_sn", Json::array({"SIMTW0007"})},
                        {"serials_sn", Json::array({"SIMARD0007"})},
                        {"port_map", {{"SIMARD0007", controller.path()}}},
                        {"exposure", 20000}});
    EXPECT_EQ(unit->status()["model"], "K58641");
    EXPECT_EQ(unit->status()["serial_number"], "K58641-0007");
    unit->deactivate();
    EXPECT_TRUE(log->contains("INFO|OFF|Deactivating K58640 unit."));  // on nvhw.K58640
}

}  // namespace
