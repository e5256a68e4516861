#include "app/child_process.hpp"

#include <spawn.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

extern char** environ;

namespace app {

pid_t spawn_process(const std::vector<std::string>& command) {
    if (command.empty()) throw std::invalid_argument("empty command");
    std::vector<char*> argv;
    for (const auto& argument : command) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (const int error = posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ)) {
        throw std::system_error(error, std::generic_category(), "cannot start " + command[0]);
    }
    return pid;
}

}  // namespace app
