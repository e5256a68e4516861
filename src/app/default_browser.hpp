#pragma once

#include <string>

namespace app {

// Opens `url` in the workstation's default browser: the command named by the BROWSER
// environment variable when set, else xdg-open. The URL is passed as one argument,
// never through a shell. Returns false when no browser could be started.
bool open_in_default_browser(const std::string& url);

}  // namespace app
