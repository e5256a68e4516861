#pragma once
// A serial port for blocking I/O with time-outs. It works on any terminal device,
// pseudo-terminals included, so tests can put a simulated device on the other end.
//
// A port is held exclusively: while it is open, opening it again, in this process or any
// other that takes the same care, fails.
//
// One thread may read while another writes; close() only when no other call runs.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace serial {

enum class Parity { none, odd, even };
enum class StopBits { one, two };

// Flow control is always off: none of our devices has it wired.
struct PortSettings {
    unsigned baud_rate = 115200;
    unsigned data_bits = 8;
    Parity parity = Parity::none;
    StopBits stop_bits = StopBits::one;
    // A device that stops taking bytes fails the write after this long instead of
    // blocking the writer for good.
    std::chrono::milliseconds write_timeout = std::chrono::seconds(5);
};

class SerialPort {
  public:
    // Opens, locks and configures the port; throws SerialError naming the path, with
    // device_or_resource_busy when the port is already open.
    explicit SerialPort(std::string path, const PortSettings& settings = {});
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    const std::string& path() const { return path_; }
    bool is_open() const;
    // Harmless when already closed.
    void close();

    // Every call below throws SerialError when the port is closed or the device fails
    // (unplugged, hung up).

    // Hands all bytes to the driver; throws when that takes longer than the write time-out.
    void write(std::string_view bytes);
    // Waits until everything written has gone out on the line.
    void drain();
    // Waits up to `timeout` for input and returns what has arrived, at most `max_bytes`;
    // empty when nothing came in time. A zero time-out only takes what is waiting.
    std::string read_some(std::chrono::milliseconds timeout, std::size_t max_bytes = 4096);
    // Bytes received and not yet read.
    std::size_t bytes_waiting() const;
    // Drops the bytes received and not yet read.
    void discard_input();
    // DTR low, drain, DTR high: restarts a board that resets on a falling DTR. Returns
    // false, and does nothing, on a port without modem lines (a pseudo-terminal).
    [[nodiscard]] bool pulse_dtr();

  private:
    struct Impl;
    int descriptor() const;
    [[noreturn]] void fail(int error, std::string_view operation) const;

    std::string path_;
    std::chrono::milliseconds write_timeout_;
    std::unique_ptr<Impl> impl_;
};

}  // namespace serial
