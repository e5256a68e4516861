#pragma once
// A pseudo-terminal pair: a serial port opens the terminal's path, a simulated device (or
// a test) plays the device on the other end.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace sim {

class PseudoTerminal {
  public:
    // Both ends in raw mode, so bytes pass unchanged; throws std::system_error.
    PseudoTerminal();
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    // The terminal's path, e.g. "/dev/pts/4": what a port opens.
    const std::string& path() const { return path_; }
    // The terminal side, as the port sees it (for reading back its settings).
    int terminal() const { return terminal_; }
    // The device side; -1 once hung up.
    int device() const { return device_; }

    // Bytes the device sends to the port; throws std::system_error.
    void send(std::string_view bytes);
    // Bytes the port sent, until `count` have come or `timeout` has passed.
    std::string receive(std::size_t count,
                        std::chrono::milliseconds timeout = std::chrono::seconds(1));

    // The device goes away, as an unplugged USB adapter does.
    void hang_up();

  private:
    int device_ = -1;
    int terminal_ = -1;
    std::string path_;
};

}  // namespace sim
