#include "app/chrome_command.hpp"

#include <cstdlib>

#include "nvhw/logging.hpp"

namespace app {

std::vector<std::string> chrome_command(const BrowserSetup& setup) {
    std::vector<std::string> command;
    const std::string system_chromium =
        setup.has_chromium_browser ? "chromium-browser" : "chromium";
    switch (setup.layout) {
        case Layout::packaged_folder: {
            const std::filesystem::path base = setup.local_app_data
                                                   ? std::filesystem::path(*setup.local_app_data)
                                                   : setup.data_folder;
            command = {(setup.data_folder / "chromium" / "chrome.exe").string(),
                       "--user-data-dir=" + (base / "Lumivane" / "chromium-profile").string()};
            break;
        }
        case Layout::installed:
            // A profile of the user's own: one under /tmp could be another user's.
            command = {system_chromium, "--user-data-dir=" + setup.state_profile.string()};
            break;
        case Layout::source_tree:
            command = {system_chromium, "--user-data-dir=/tmp/Lumivane/chromium-profile"};
            break;
    }
    command.insert(
        command.end(),
        {"--new-window", "--no-default-browser-check", "--allow-insecure-localhost",
         "--disable-sync", "--start-maximized",
         "--disable-features=LocalNetworkAccessChecks,LocalNetworkAccessChecksWebSockets",
         "--app=http://127.0.0.1:" + std::to_string(setup.port)});
    return command;
}

std::vector<std::string> get_chrome_path(std::uint16_t port) {
    BrowserSetup setup;
    setup.layout = layout();
    setup.data_folder = data_folder();
    if (const char* value = std::getenv("LOCALAPPDATA")) setup.local_app_data = value;
    setup.state_profile = nvhw::get_default_log_directory("chromium-profile", "Lumivane");
    setup.has_chromium_browser = std::filesystem::exists("/usr/bin/chromium-browser");
    setup.port = port;
    return chrome_command(setup);
}

}  // namespace app
