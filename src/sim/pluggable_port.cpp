/*
 * Runs a device's serve function on its own thread for as long as a pseudo-terminal exists, and
 * gives that function helpers for timed reads and writes. start() creates the terminal before the
 * thread, and stop() ends the thread before closing the terminal, so the descriptor stays valid
 * while it is served. One mutex puts unplug and replug calls in sequence; the other guards the
 * path and the terminal.
 */
#include "sim/pluggable_port.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace sim {

PluggablePort::PluggablePort(Serve serve) : serve_(std::move(serve)) { start(); }

PluggablePort::~PluggablePort() { stop(); }

std::string PluggablePort::path() const {
    std::lock_guard lock(mutex_);
    return path_;
}

bool PluggablePort::plugged() const {
    std::lock_guard lock(mutex_);
    return terminal_ != nullptr;
}

void PluggablePort::unplug() {
    std::lock_guard plugging(plug_mutex_);
    stop();
}

void PluggablePort::replug() {
    std::lock_guard plugging(plug_mutex_);
    // Replugging while plugged in changes nothing; starting again would replace a terminal still
    // being served.
    if (!plugged()) start();
}

void PluggablePort::start() {
    auto terminal = std::make_unique<PseudoTerminal>();
    const int device = terminal->device();
    ::fcntl(device, F_SETFL, ::fcntl(device, F_GETFL) | O_NONBLOCK);
    {
        std::lock_guard lock(mutex_);
        // Copied out of the terminal so that path() can still answer once the terminal is gone.
        path_ = terminal->path();
        terminal_ = std::move(terminal);
    }
    server_ = std::jthread([this, device](std::stop_token stop) { serve_(stop, device); });
}

void PluggablePort::stop() {
    server_ = {};  // asks the server to stop and waits for it
    // Taken only after the thread has been joined: a serve function that calls path() or plugged()
    // needs this mutex, and holding it during the join would deadlock.
    std::lock_guard lock(mutex_);
    terminal_.reset();
}

std::string read_device(int device, std::chrono::milliseconds timeout) {
    pollfd entry{device, POLLIN, 0};
    // A timeout and a failed poll both count as nothing received.
    if (::poll(&entry, 1, static_cast<int>(timeout.count())) <= 0) return {};
    char buffer[4096];
    const ssize_t got = ::read(device, buffer, sizeof buffer);
    if (got > 0) return std::string(buffer, static_cast<std::size_t>(got));
    // Without a port open the device side reports a hang-up at once, and would spin.
    if (got == 0 || (errno != EAGAIN && errno != EINTR)) std::this_thread::sleep_for(timeout);
    return {};
}

void write_device(int device, std::string_view bytes, std::chrono::milliseconds patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!bytes.empty() && std::chrono::steady_clock::now() < deadline) {
        const ssize_t written = ::write(device, bytes.data(), bytes.size());
        if (written > 0) {
            // A write may take just part of the bytes; the rest goes in the next round.
            bytes.remove_prefix(static_cast<std::size_t>(written));
        } else if (written < 0 && (errno == EAGAIN || errno == EINTR)) {
            // Waits for room in slices of 10 ms, so the deadline is checked again soon.
            pollfd entry{device, POLLOUT, 0};
            ::poll(&entry, 1, 10);
        } else {
            return;
        }
    }
}

}  // namespace sim
