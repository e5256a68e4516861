#pragma once

#include <gtest/gtest.h>

#include "log_capture.hpp"
#include "sim/camera_simulator.hpp"
#include "support/eventually.hpp"

namespace nvhw::cameras::testing {

// The simulator that is this test binary's camera SDK.
inline sim::CameraSimulator& simulator() { return *sim::install_camera_simulator(); }

// Each test starts with an empty camera bus and watches the camera module's log lines.
class CameraModuleTest : public ::testing::Test {
  protected:
    void SetUp() override { simulator().remove_all_cameras(); }
    void TearDown() override { simulator().remove_all_cameras(); }

    static std::shared_ptr<sim::SimulatedCamera> plug(const std::string& sn) {
        return simulator().add_camera(
            {.serial_number = sn, .sensor = {640, 480}, .max_frame_rate = 40.0});
    }

    LogCapture module_log{"cameras.daheng"};
    LogCapture camera_log{"DahengCamera"};
};

}  // namespace nvhw::cameras::testing
