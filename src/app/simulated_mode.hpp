#pragma once
// The simulated mode's start: the workstation the service runs on instead of real hardware.

#include <filesystem>
#include <memory>
#include <optional>

#include "sim/workstation/simulated_workstation.hpp"

namespace app {

// Starts the workstation of the description file, or the built-in one, and logs what it
// holds. Throws sim::workstation::BadDescription for a file that cannot be used.
std::unique_ptr<sim::workstation::SimulatedWorkstation> start_simulated_workstation(
    const std::optional<std::filesystem::path>& description_file);

}  // namespace app
