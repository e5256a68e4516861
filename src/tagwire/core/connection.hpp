#pragma once
// The serial link to the reader: frames outgoing bodies with start byte, checksum and end
// byte, and runs a listener thread that hands each incoming body to one receiver.
//
// Connect, send and disconnect from one thread; the receiver runs on the listener thread and
// must be quick, since nothing is read while it runs.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "serial/serial_port.hpp"
#include "tagwire/core/frame_buffer.hpp"

namespace tagwire {

class SerialConnection {
  public:
    using Receiver = std::function<void(const std::string& message)>;

    // None or empty port: the Tagplate found by its USB identity. The time-out bounds each
    // wait of the listener for input, so it also bounds how long stopping it takes.
    explicit SerialConnection(std::optional<std::string> port = std::nullopt,
                              unsigned baudrate = 115200,
                              std::chrono::milliseconds timeout = std::chrono::milliseconds(25),
                              std::size_t buffer_limit = FrameBuffer::DEFAULT_LIMIT);
    ~SerialConnection();
    SerialConnection(const SerialConnection&) = delete;
    SerialConnection& operator=(const SerialConnection&) = delete;

    // Opens the configured port, or the discovered one; returns true or throws
    // ConnectionError. A link already open is closed first. Does not start the listener.
    bool connect();
    // Stops the listener, waiting for its thread, then closes the port; harmless when closed.
    void disconnect();
    // Frames and writes one body; returns true, or throws ConnectionError when closed and
    // DeviceError (with the cause nested) when the write fails.
    bool send_message(std::string_view message);

    void start_listening();
    // Returns once the listener thread has ended.
    void stop_listening();

    bool is_connected() const;
    // True while the listener thread runs: false before it starts, after it stops, and after
    // it ended on an error (a port that vanished, a receiver that threw).
    bool is_listening() const { return running_; }
    // The port asked for, or after a connect the one opened.
    const std::optional<std::string>& port() const { return port_name_; }

    // Set before start_listening.
    void set_on_message_received(Receiver receiver) { receiver_ = std::move(receiver); }

  private:
    void listen();

    std::optional<std::string> port_name_;
    serial::PortSettings settings_;
    std::chrono::milliseconds timeout_;
    std::size_t buffer_limit_;
    std::unique_ptr<serial::SerialPort> port_;
    Receiver receiver_;
    std::atomic<bool> listening_ = false;
    std::atomic<bool> running_ = false;
    std::thread listener_;
};

}  // namespace tagwire
