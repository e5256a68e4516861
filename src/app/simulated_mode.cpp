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

void start_simulated_tag_board(SimulatedWorkstation& workstation, ServeSettings& settings) {
    const auto logger = nvhw::get_logger("lvs.sim");
    sim::TagBoardSettings board_settings;
    board_settings.port = settings.board_port;
    sim::TagBoard* board = nullptr;
    try {
        board = &workstation.start_tag_board(board_settings);
    } catch (const std::exception& failure) {
        logger->warning("Simulated tag board cannot use port {} ({}); taking a free one",
                        settings.board_port, failure.what());
        board_settings.port = 0;
        board = &workstation.start_tag_board(board_settings);
    }
    logger->info("Simulated tag board at {}:{}", board->address(), board->port());
    settings.board_port = board->port();
    settings.board_search.local_ip = [] { return std::optional<std::string>("127.0.0.1"); };
    settings.board_search.candidates = [address = board->address()](const std::string&) {
        return std::vector<std::string>{address};
    };
}

}  // namespace app
