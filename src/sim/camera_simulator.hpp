#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gx/backend.hpp"
#include "sim/camera_device.hpp"

namespace sim {

// The camera SDK backend of the simulated mode and of tests: a bus of simulated cameras.
class CameraSimulator : public gx::Backend {
  public:
    // Connects a new camera, listed after the others; a serial number in use fails with
    // std::invalid_argument.
    std::shared_ptr<SimulatedCamera> add_camera(CameraConfig config);
    // Unplugs the camera and forgets it.
    void remove_camera(const std::string& sn);
    void remove_all_cameras();
    // Fails with std::out_of_range for an unknown serial number.
    std::shared_ptr<SimulatedCamera> camera(const std::string& sn) const;

    std::vector<gx::DeviceInfo> update_all_device_list() override;
    std::shared_ptr<gx::Device> open_device_by_sn(const std::string& sn) override;

  private:
    std::shared_ptr<SimulatedCamera> find(const std::string& sn) const;

    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<SimulatedCamera>> cameras_;
};

// The process's simulator: the first call makes a new one the camera SDK (gx::use_backend),
// later calls return that one.
std::shared_ptr<CameraSimulator> install_camera_simulator();

}  // namespace sim
