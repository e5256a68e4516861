#pragma once
// The launcher's command line.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace app {

struct LaunchOptions {
    std::string fe_url;  // empty: no front-end URL
    bool dev = false;
    bool debug = false;
    std::optional<std::filesystem::path> log_file;
    bool headless = false;
    std::uint16_t port = 5000;
    std::uint16_t relay_port = 8081;
    std::string backend_url;  // an http or https URL ending with "/"
};

// Parses the command line. `--help` and `--version` print and exit 0; an unknown or
// malformed option, or a backend URL that is not an http(s) URL ending with "/", prints the
// usage and the error to standard error and exits 2.
LaunchOptions parse_command_line(int argc, const char* const* argv);

}  // namespace app
