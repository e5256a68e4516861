#pragma once
// The launcher's command line.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace app {

struct LaunchOptions {
    std::string fe_url;  // empty: no front-end URL
    bool dev = false;
    bool debug = false;
    std::optional<std::filesystem::path> log_file;
    bool headless = false;
    std::uint16_t port = 5000;
    std::uint16_t relay_port = 8081;
    std::uint16_t board_port = 8081;
    // An http or https URL ending with "/"; none given: the stand-in backend in simulated
    // mode, the product's backend otherwise.
    std::optional<std::string> backend_url;
    bool simulate = false;
    // Where cameras come from: "none" (the camera SDK absent), "genicam" (GenICam cameras
    // through Aravis, the Linux default) or "simulator" (the simulated workstation's; the
    // only one with `simulate`, which chooses it).
    std::string camera_backend;
    // Print the cameras the camera backend finds and exit.
    bool list_cameras = false;
    // The simulated workstation's description; only with `simulate`.
    std::optional<std::filesystem::path> workstation;
    // Origins allowed to call the service besides its own and the front end's, normalised.
    std::vector<std::string> allowed_origins;
};

// Parses the command line. `--help` and `--version` print and exit 0; an unknown or
// malformed option, a backend URL that is not an http(s) URL ending with "/", an allowed
// origin that is not an origin, a workstation description without the simulated mode, or a
// camera backend that is not one of the three or does not fit the simulated mode, prints the usage
// and the error to standard error and exits 2.
LaunchOptions parse_command_line(int argc, const char* const* argv);

}  // namespace app
