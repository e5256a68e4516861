#include "app/child_process.hpp"

#include <spawn.h>

#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <system_error>

extern char** environ;

namespace app {

namespace {

// The service ignores SIGPIPE; a child gets the default back, as any program expects.
class SpawnAttributes {
  public:
    SpawnAttributes() {
        posix_spawnattr_init(&attributes_);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigdefault(&attributes_, &defaults);
        posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF);
    }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;

    const posix_spawnattr_t* get() const { return &attributes_; }

  private:
    posix_spawnattr_t attributes_;
};

}  // namespace

pid_t spawn_process(const std::vector<std::string>& command) {
    if (command.empty()) throw std::invalid_argument("empty command");
    std::vector<char*> argv;
    for (const auto& argument : command) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const SpawnAttributes attributes;
    pid_t pid = 0;
    if (const int error =
            posix_spawnp(&pid, argv[0], nullptr, attributes.get(), argv.data(), environ)) {
        throw std::system_error(error, std::generic_category(), "cannot start " + command[0]);
    }
    return pid;
}

}  // namespace app
