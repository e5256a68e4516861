#pragma once
// The port of a simulated USB serial device: a pseudo-terminal whose device side a thread of
// the device's own serves while the device is plugged in. Unplugging ends the thread and
// removes the port, as pulling the cable does; replugging gives a new port, most likely at
// a new path.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "sim/pseudo_terminal.hpp"

namespace sim {

class PluggablePort {
  public:
    // Runs on the port's thread with the device side, in non-blocking mode, until stop is
    // requested.
    using Serve = std::function<void(std::stop_token stop, int device)>;

    // Plugged in; throws std::system_error. The owner declares its port after every member
    // `serve` uses, so that the thread ends before they go.
    explicit PluggablePort(Serve serve);
    ~PluggablePort();
    PluggablePort(const PluggablePort&) = delete;
    PluggablePort& operator=(const PluggablePort&) = delete;

    // The port's path; while unplugged, the one it had.
    std::string path() const;
    bool plugged() const;
    // Returns once the thread has ended.
    void unplug();
    void replug();

  private:
    void start();
    void stop();

    const Serve serve_;
    std::mutex plug_mutex_;  // one unplug or replug at a time
    mutable std::mutex mutex_;
    std::string path_;
    std::unique_ptr<PseudoTerminal> terminal_;  // none while unplugged
    std::jthread server_;
};

// For `serve`: what the port has sent, waiting up to `timeout` for it; empty when nothing
// came. While no port is open on the terminal it waits the whole `timeout`.
std::string read_device(int device, std::chrono::milliseconds timeout);
// Writes all of `bytes` unless the port stops taking them for `patience`, as bytes nobody
// reads are lost on a real line; a vanished port takes nothing.
void write_device(int device, std::string_view bytes, std::chrono::milliseconds patience);

}  // namespace sim
