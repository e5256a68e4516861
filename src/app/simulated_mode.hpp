#pragma once
// The simulated mode's start: the workstation the service runs on instead of real hardware.

#include <filesystem>
#include <memory>
#include <optional>

#include "app/lvapp.hpp"
#include "sim/workstation/simulated_workstation.hpp"

namespace app {

// Starts the workstation of the description file, or the built-in one, and logs what it
// holds. Throws sim::workstation::BadDescription for a file that cannot be used.
std::unique_ptr<sim::workstation::SimulatedWorkstation> start_simulated_workstation(
    const std::optional<std::filesystem::path>& description_file);

// Starts the workstation's tag board on a loopback address of its own at the board port (a
// free one when that is taken) and points the settings' board port and LAN search at it, so
// that a search sends nothing beyond the machine.
void start_simulated_tag_board(sim::workstation::SimulatedWorkstation& workstation,
                               ServeSettings& settings);

}  // namespace app
