#pragma once
// Programs started without a shell: the arguments reach the program as they are.

#include <sys/types.h>

#include <string>
#include <vector>

namespace app {

// Starts `command` (looked up on PATH) and returns its process id; throws
// std::system_error when it cannot be started.
pid_t spawn_process(const std::vector<std::string>& command);

}  // namespace app
