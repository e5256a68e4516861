#include "serial/serial_port.hpp"

#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/serial_port.hpp>
#include <cerrno>
#include <utility>

#include "serial/errors.hpp"

namespace serial {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

asio::serial_port_base::parity parity_option(Parity parity) {
    using option = asio::serial_port_base::parity;
    switch (parity) {
        case Parity::odd:
            return option(option::odd);
        case Parity::even:
            return option(option::even);
        case Parity::none:
            break;
    }
    return option(option::none);
}

asio::serial_port_base::stop_bits stop_bits_option(StopBits stop_bits) {
    using option = asio::serial_port_base::stop_bits;
    return option(stop_bits == StopBits::two ? option::two : option::one);
}

// Waits until the descriptor is ready for `events`; false when the deadline passed first.
// Reads and writes go straight to the descriptor (not through Asio's synchronous calls,
// which wait without a limit), so a dead device costs at most the time-out.
bool wait_until_ready(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(std::max<long>(left.count(), 0)));
        if (ready > 0) return true;
        if (ready == 0) return false;
        if (errno != EINTR) return true;  // the next read or write reports the error
    }
}

bool would_block(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

}  // namespace

struct SerialPort::Impl {
    asio::io_context io;
    asio::serial_port port{io};
};

SerialPort::SerialPort(std::string path, const PortSettings& settings)
    : path_(std::move(path)),
      write_timeout_(settings.write_timeout),
      impl_(std::make_unique<Impl>()) {
    auto& port = impl_->port;
    boost::system::error_code error;
    if (port.open(path_, error)) fail(error.value(), "open");
    // An advisory lock on the open file, released when it closes (even by a crash). Unlike
    // the terminal's exclusive mode it also holds against root, and it leaves no flag behind
    // on a terminal that another descriptor keeps open.
    if (::flock(port.native_handle(), LOCK_EX | LOCK_NB) != 0) {
        fail(errno == EWOULDBLOCK ? EBUSY : errno, "open");
    }
    try {
        port.set_option(asio::serial_port_base::baud_rate(settings.baud_rate));
        port.set_option(asio::serial_port_base::character_size(settings.data_bits));
        port.set_option(parity_option(settings.parity));
        port.set_option(stop_bits_option(settings.stop_bits));
        port.set_option(
            asio::serial_port_base::flow_control(asio::serial_port_base::flow_control::none));
    } catch (const boost::system::system_error& failure) {
        fail(failure.code().value(), "configure");
    }
}

SerialPort::~SerialPort() { close(); }

bool SerialPort::is_open() const { return impl_->port.is_open(); }

void SerialPort::close() {
    boost::system::error_code ignored;
    impl_->port.close(ignored);
}

int SerialPort::descriptor() const {
    if (!is_open()) {
        throw SerialError(std::make_error_code(std::errc::bad_file_descriptor),
                          "serial port " + path_ + " is closed");
    }
    return impl_->port.native_handle();
}

void SerialPort::fail(int error, std::string_view operation) const {
    throw SerialError(
        std::error_code(error, std::generic_category()),
        std::string("cannot ").append(operation).append(" serial port ").append(path_));
}

void SerialPort::write(std::string_view bytes) {
    const int fd = descriptor();
    const auto deadline = Clock::now() + write_timeout_;
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(written));
        } else if (written < 0 && !would_block(errno)) {
            fail(errno, "write to");
        } else if (!wait_until_ready(fd, POLLOUT, deadline)) {
            throw SerialError(std::make_error_code(std::errc::timed_out),
                              "writing to serial port " + path_ + " timed out");
        }
    }
}

void SerialPort::drain() {
    if (::tcdrain(descriptor()) != 0) fail(errno, "drain");
}

std::string SerialPort::read_some(std::chrono::milliseconds timeout, std::size_t max_bytes) {
    const int fd = descriptor();
    if (max_bytes == 0) return {};
    const auto deadline = Clock::now() + timeout;
    std::string bytes(max_bytes, '\0');
    for (;;) {
        const ssize_t count = ::read(fd, bytes.data(), bytes.size());
        if (count > 0) {
            bytes.resize(static_cast<std::size_t>(count));
            return bytes;
        }
        // The port is set to wait for one byte, so a read of nothing means the device hung up.
        if (count == 0) fail(EIO, "read from");
        if (!would_block(errno)) fail(errno, "read from");
        if (!wait_until_ready(fd, POLLIN, deadline)) return {};
    }
}

std::size_t SerialPort::bytes_waiting() const {
    int count = 0;
    if (::ioctl(descriptor(), FIONREAD, &count) != 0) fail(errno, "query");
    return static_cast<std::size_t>(count);
}

void SerialPort::discard_input() {
    if (::tcflush(descriptor(), TCIFLUSH) != 0) fail(errno, "flush");
}

bool SerialPort::pulse_dtr() {
    const int fd = descriptor();
    const int dtr = TIOCM_DTR;
    if (::ioctl(fd, TIOCMBIC, &dtr) != 0) {
        if (errno == ENOTTY || errno == EINVAL) return false;
        fail(errno, "clear DTR on");
    }
    drain();
    if (::ioctl(fd, TIOCMBIS, &dtr) != 0) fail(errno, "set DTR on");
    return true;
}

}  // namespace serial
