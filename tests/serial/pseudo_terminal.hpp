#pragma once
// A pseudo-terminal pair: the port under test opens the device path, the test plays the
// device on the other end.

#include <pty.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>

namespace serial::testing {

class PseudoTerminal {
public:
    PseudoTerminal() {
        char name[256] = {};
        if (::openpty(&device_, &terminal_, name, nullptr, nullptr) != 0) {
            throw std::runtime_error("openpty failed");
        }
        path_ = name;
    }
    ~PseudoTerminal() {
        hang_up();
        ::close(terminal_);
    }
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    const std::string& path() const { return path_; }
    // The terminal side, as the port sees it (for reading back its settings).
    int terminal() const { return terminal_; }

    // Bytes the device sends to the port.
    void send(std::string_view bytes) {
        if (::write(device_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
            throw std::runtime_error("device write failed");
        }
    }

    // Bytes the port sent, until `count` have come or a second has passed.
    std::string receive(std::size_t count) {
        std::string bytes;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (bytes.size() < count && std::chrono::steady_clock::now() < deadline) {
            pollfd entry{device_, POLLIN, 0};
            if (::poll(&entry, 1, 50) <= 0) continue;
            char buffer[256];
            const ssize_t got = ::read(device_, buffer, std::min(sizeof buffer, count - bytes.size()));
            if (got <= 0) break;
            bytes.append(buffer, static_cast<std::size_t>(got));
        }
        return bytes;
    }

    // The device goes away, as an unplugged USB adapter does.
    void hang_up() {
        if (device_ >= 0) ::close(device_);
        device_ = -1;
    }

private:
    int device_ = -1;
    int terminal_ = -1;
    std::string path_;
};

}  // namespace serial::testing
