// A program that links lv_ql finds the Quellmark unit in the model registry without
// naming the class anywhere: the registration survives static linking.

#include <gtest/gtest.h>

#include "../../nvhw/units/log_capture.hpp"
#include "nvhw/units/unit_manager.hpp"
#include "sim/camera_simulator.hpp"

namespace {

using nvhw::Json;
using nvhw::NVUnitManager;

class QuellmarkRegistration : public nvhw::testing::LogCaptureTest {
  protected:
    QuellmarkRegistration() : LogCaptureTest("K47310") {}
};

TEST_F(QuellmarkRegistration, BuildsEveryQuellmarkModelFromOneClass) {
    static const auto simulator = sim::install_camera_simulator();
    simulator->add_camera({.serial_number = "SIMQM0007", .sensor = {800, 600}});
    for (const char* model : {"K47310", "K47311", "K47312"})
        EXPECT_TRUE(NVUnitManager::get(model)) << model;

    const auto unit = NVUnitManager::get("K47312")(
        "K47312-0007", {{"cameras_sn", Json::array({"SIMQM0007"})}, {"exposure", 10000}});
    EXPECT_EQ(unit->status()["model"], "K47312");
    EXPECT_EQ(unit->status()["serial_number"], "K47312-0007");
    unit->deactivate();
    EXPECT_TRUE(log->contains("INFO|OFF|Deactivating K47310 unit."));  // on nvhw.K47310
}

}  // namespace
