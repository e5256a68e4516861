/*
 * Opens a linked pair of descriptors and moves bytes through the device end, with the terminal end
 * kept open until destruction. send() blocks until its bytes are written, while receive() gathers
 * input up to a count or a deadline. After hang_up() the device end is gone for good.
 */
#include "sim/pseudo_terminal.hpp"

#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace sim {
namespace {

// Reads errno, so call it straight after the failing system call.
[[noreturn]] void fail(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

PseudoTerminal::PseudoTerminal() {
    char name[256] = {};
    termios raw{};
    ::cfmakeraw(&raw);
    if (::openpty(&device_, &terminal_, name, &raw, nullptr) != 0) fail("openpty");
    path_ = name;
}

PseudoTerminal::~PseudoTerminal() {
    hang_up();
    ::close(terminal_);
}

void PseudoTerminal::send(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(device_, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            fail("pseudo-terminal write");
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

std::string PseudoTerminal::receive(std::size_t count, std::chrono::milliseconds timeout) {
    std::string bytes;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (bytes.size() < count && std::chrono::steady_clock::now() < deadline) {
        pollfd entry{device_, POLLIN, 0};
        // Polls in slices of 50 ms, so the wait can overrun the timeout by about that much.
        if (::poll(&entry, 1, 50) <= 0) continue;
        char buffer[256];
        // Never reads past count; later bytes stay queued for the next call.
        const ssize_t got = ::read(device_, buffer, std::min(sizeof buffer, count - bytes.size()));
        if (got <= 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
}

void PseudoTerminal::hang_up() {
    if (device_ >= 0) ::close(device_);
    // Keeps the destructor from closing the same descriptor number twice.
    device_ = -1;
}

}  // namespace sim
