#pragma once
// The Chromium command that shows the service's page as an application window.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/packaging.hpp"

namespace app {

// The facts the command depends on, gathered apart so both builds can be checked.
struct BrowserSetup {
    Layout layout = Layout::source_tree;
    std::filesystem::path data_folder;
    std::optional<std::string> local_app_data;  // LOCALAPPDATA, when set
    // The installed layout's profile: Lumivane/chromium-profile in the user's state directory.
    std::filesystem::path state_profile;
    bool has_chromium_browser = false;  // /usr/bin/chromium-browser exists
    std::uint16_t port = 5000;
};

std::vector<std::string> chrome_command(const BrowserSetup& setup);

// The command for this process: executable first, then the flags.
std::vector<std::string> get_chrome_path(std::uint16_t port = 5000);

}  // namespace app
