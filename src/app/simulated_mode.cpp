#include "app/simulated_mode.hpp"

#include <fmt/ranges.h>

#include <string>
#include <vector>

#include "nvhw/logging.hpp"

namespace app {

using sim::workstation::SimulatedWorkstation;

std::unique_ptr<SimulatedWorkstation> start_simulated_workstation(
    const std::optional<std::filesystem::path>& description_file) {
    auto description = description_file ? sim::workstation::read_description(*description_file)
                                        : sim::workstation::default_description();
    const auto logger = nvhw::get_logger("lvs.sim");
    auto workstation = std::make_unique<SimulatedWorkstation>(
        std::move(description),
        [logger](std::string_view line) { logger->debug("Stand-in backend: {}", line); });

    logger->info("Simulated workstation: {}",
                 description_file ? description_file->string() : "built-in");
    for (const auto& unit : workstation->description().units) {
        std::vector<std::string> cameras;
        for (const auto& camera : unit.cameras) cameras.push_back(camera.serial_number);
        std::vector<std::string> serials;
        for (const auto& device : unit.serial_devices) serials.push_back(device.serial_number);
        logger->info("Simulated unit {}: cameras [{}], serial devices [{}]", unit.serial_number,
                     fmt::join(cameras, ", "), fmt::join(serials, ", "));
    }
    for (const auto& device : workstation->serial_devices()) {
        logger->info("Simulated serial device {} on {}", device.port.serial_number.value_or(""),
                     device.port.device);
    }
    logger->info("Stand-in backend at {}", workstation->backend().base_url());
    return workstation;
}

}  // namespace app
