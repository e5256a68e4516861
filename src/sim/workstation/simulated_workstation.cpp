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

// The unit's motion controller, wired to its first camera (if it has one), whose scene shows
// the alignment instrument's stone with its table where the description puts it.
std::shared_ptr<MotionController> motion_controller(const UnitDescription& unit,
                                                    const CameraSimulator& cameras) {
    std::shared_ptr<SimulatedCamera> camera;
    if (!unit.cameras.empty()) {
        camera = cameras.camera(unit.cameras.front().serial_number);
        const auto& aligned_at = unit.motion_controller.aligned_at;
        camera->scene()->modify([&](StoneScene& scene) {
            shape_for_alignment(scene, camera->config().sensor);
            scene.aligned_tilt = {aligned_at.x, aligned_at.y};
            scene.best_focus = aligned_at.z;
        });
    }
    return std::make_shared<MotionController>(unit.motion_controller.settings, camera);
}

std::vector<SimulatedSerialDevice> open_serial_devices(const Description& description,
                                                       const CameraSimulator& cameras) {
    std::vector<SimulatedSerialDevice> devices;
    for (const auto& unit : description.units) {
        for (const auto& device : unit.serial_devices) {
            SimulatedSerialDevice simulated;
            switch (kind_of(device)) {
                case SerialDeviceKind::pad:
                    simulated.pad = std::make_shared<TagplateReader>();
                    break;
                case SerialDeviceKind::motion_controller:
                    simulated.controller = motion_controller(unit, cameras);
                    break;
                case SerialDeviceKind::link:
                    simulated.link = std::make_unique<PseudoTerminal>();
                    break;
            }
            simulated.port = {.device = simulated.path(),
                              .description = device.description,
                              .manufacturer = device.manufacturer,
                              .serial_number = device.serial_number,
                              .vendor_id = device.vendor_id,
                              .product_id = device.product_id};
            devices.push_back(std::move(simulated));
        }
    }
    return devices;
}

// Read at each scan, so an unplugged device is missing and a replugged one at its new path.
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

bool SimulatedSerialDevice::plugged() const {
    return pad ? pad->plugged() : controller ? controller->plugged() : true;
}

std::string SimulatedSerialDevice::path() const {
    return pad ? pad->path() : controller ? controller->path() : link->path();
}

std::optional<serial::PortInfo> SimulatedSerialDevice::listed_port() const {
    if (!plugged()) return std::nullopt;
    auto current = port;
    current.device = path();
    return current;
}

SimulatedWorkstation::SimulatedWorkstation(Description description,
                                           std::function<void(std::string_view)> backend_log)
    : description_(std::move(description)),
      cameras_(connect_cameras(description_)),
      serial_devices_(open_serial_devices(description_, *cameras_)),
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

TagBoard& SimulatedWorkstation::start_tag_board(TagBoardSettings settings) {
    if (!tag_board_) tag_board_ = std::make_unique<TagBoard>(std::move(settings));
    return *tag_board_;
}

}  // namespace sim::workstation
