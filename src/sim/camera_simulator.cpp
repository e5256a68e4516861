#include "sim/camera_simulator.hpp"

#include <algorithm>
#include <stdexcept>

#include "gx/errors.hpp"

namespace sim {

std::shared_ptr<SimulatedCamera> CameraSimulator::find(const std::string& sn) const {
    const auto found = std::ranges::find(cameras_, sn, &SimulatedCamera::serial_number);
    return found == cameras_.end() ? nullptr : *found;
}

std::shared_ptr<SimulatedCamera> CameraSimulator::add_camera(CameraConfig config) {
    std::lock_guard lock(mutex_);
    if (find(config.serial_number))
        throw std::invalid_argument("Camera " + config.serial_number + " already exists");
    return cameras_.emplace_back(std::make_shared<SimulatedCamera>(std::move(config)));
}

void CameraSimulator::remove_camera(const std::string& sn) {
    const auto removed = camera(sn);
    removed->unplug();
    std::lock_guard lock(mutex_);
    std::erase(cameras_, removed);
}

void CameraSimulator::remove_all_cameras() {
    std::vector<std::shared_ptr<SimulatedCamera>> removed;
    {
        std::lock_guard lock(mutex_);
        removed.swap(cameras_);
    }
    for (const auto& camera : removed) camera->unplug();
}

std::shared_ptr<SimulatedCamera> CameraSimulator::camera(const std::string& sn) const {
    std::lock_guard lock(mutex_);
    if (auto found = find(sn)) return found;
    throw std::out_of_range("No simulated camera " + sn);
}

std::vector<gx::DeviceInfo> CameraSimulator::update_all_device_list() {
    std::lock_guard lock(mutex_);
    std::vector<gx::DeviceInfo> devices;
    for (const auto& camera : cameras_) {
        if (camera->plugged())
            devices.push_back({camera->serial_number(), camera->config().model_name, "Simulated"});
    }
    return devices;
}

std::shared_ptr<gx::Device> CameraSimulator::open_device_by_sn(const std::string& sn) {
    std::shared_ptr<SimulatedCamera> camera;
    {
        std::lock_guard lock(mutex_);
        camera = find(sn);
    }
    if (!camera || !camera->plugged())
        throw gx::NotFoundDevice("Camera with serial number " + sn + " not found");
    return camera->open();
}

std::shared_ptr<CameraSimulator> install_camera_simulator() {
    static const auto simulator = [] {
        auto installed = std::make_shared<CameraSimulator>();
        gx::use_backend(installed);
        return installed;
    }();
    return simulator;
}

}  // namespace sim
