#pragma once

#include <string>

#include "sim/camera_simulator.hpp"

namespace lv_test {

// The simulator that is this test binary's camera SDK.
inline sim::CameraSimulator& camera_bus() { return *sim::install_camera_simulator(); }

// A small simulated camera on the bus for as long as this lives.
class PluggedCamera {
  public:
    explicit PluggedCamera(std::string serial_number) : serial_number_(std::move(serial_number)) {
        camera_bus().add_camera(
            {.serial_number = serial_number_, .sensor = {64, 48}, .max_frame_rate = 40.0});
    }
    ~PluggedCamera() { camera_bus().remove_camera(serial_number_); }
    PluggedCamera(const PluggedCamera&) = delete;
    PluggedCamera& operator=(const PluggedCamera&) = delete;

  private:
    std::string serial_number_;
};

}  // namespace lv_test
