#pragma once

namespace app {

// The program: reads the command line, configures logging, builds the application
// and serves it headless or in a browser window until serving ends. Returns the exit code.
int run_launcher(int argc, const char* const* argv);

}  // namespace app
