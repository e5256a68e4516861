#pragma once

#include <string>
#include <vector>

#include "app/lvapp.hpp"

namespace app {

// Serves the application, in a browser window started with `chrome` unless `headless`, until
// SIGINT or SIGTERM arrives or the window closes; then closes the Socket.IO server and stops
// the web server. The caller runs the shutdown sequence (parts.shutdown) afterwards, when no
// route handler can run alongside it.
void serve(AppParts& parts, const std::vector<std::string>& chrome, bool headless);

// The program: reads the command line, configures logging, builds the application
// and serves it headless or in a browser window until serving ends. Returns the exit code.
int run_launcher(int argc, const char* const* argv);

}  // namespace app
