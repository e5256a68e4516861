#include "sim/workstation/simulated_workstation.hpp"

namespace sim::workstation {
namespace {

std::shared_ptr<CameraSimulator> connect_cameras(const Description& description) {
    auto simulator = install_camera_simulator();
    for (const auto& unit : description.units) {
        for (const auto& config : unit.cameras) {
            const auto camera = simulator->add_camera(config);
            // At the unit's base exposure the scene shows its designed grey levels.
            if (unit.exposure) {
                camera->scene()->modify(
                    [&](StoneScene& scene) { scene.reference_exposure = *unit.exposure; });
            }
        }
    }
    return simulator;
}

std::vector<SimulatedSerialDevice> open_serial_devices(const Description& description) {
    std::vector<SimulatedSerialDevice> devices;
    for (const auto& unit : description.units) {
        for (const auto& device : unit.serial_devices) {
            SimulatedSerialDevice simulated;
            simulated.port = {.device = "",
                              .description = device.description,
                              .manufacturer = device.manufacturer,
                              .serial_number = device.serial_number,
                              .vendor_id = device.vendor_id,
                              .product_id = device.product_id};
            if (device.vendor_id == TAGPLATE_VENDOR_ID &&
                device.product_id == TAGPLATE_PRODUCT_ID) {
                simulated.pad = std::make_shared<TagplateReader>();
                simulated.port.device = simulated.pad->path();
            } else {
                simulated.link = std::make_unique<PseudoTerminal>();
                simulated.port.device = simulated.link->path();
            }
            devices.push_back(std::move(simulated));
        }
    }
    return devices;
}

// Read at each scan, so an unplugged pad is missing and a replugged one at its new path.
serial::PortSource listing(const std::vector<SimulatedSerialDevice>& devices) {
    return [&devices] {
        std::vector<serial::PortInfo> ports;
        for (const auto& device : devices) {
            if (auto port = device.listed_port()) ports.push_back(std::move(*port));
        }
        return ports;
    };
}

backend::StandinOptions backend_options(const Description& description,
                                        std::function<void(std::string_view)> log) {
    backend::StandinOptions options;
    options.units = unit_table(description);
    options.log = std::move(log);
    return options;
}

}  // namespace

std::optional<serial::PortInfo> SimulatedSerialDevice::listed_port() const {
    if (!pad) return port;
    if (!pad->plugged()) return std::nullopt;
    auto current = port;
    current.device = pad->path();
    return current;
}

SimulatedWorkstation::SimulatedWorkstation(Description description,
                                           std::function<void(std::string_view)> backend_log)
    : description_(std::move(description)),
      cameras_(connect_cameras(description_)),
      serial_devices_(open_serial_devices(description_)),
      ports_(listing(serial_devices_)),
      backend_(backend_options(description_, std::move(backend_log))) {}

SimulatedWorkstation::~SimulatedWorkstation() {
    backend_.stop();
    for (const auto& camera : camera_list()) cameras_->remove_camera(camera->serial_number());
}

std::vector<std::shared_ptr<SimulatedCamera>> SimulatedWorkstation::camera_list() const {
    std::vector<std::shared_ptr<SimulatedCamera>> cameras;
    for (const auto& unit : description_.units) {
        for (const auto& config : unit.cameras)
            cameras.push_back(cameras_->camera(config.serial_number));
    }
    return cameras;
}

}  // namespace sim::workstation
