#include "tagwire/core/connection.hpp"

#include <exception>
#include <vector>

#include "tagwire/core/crc.hpp"
#include "tagwire/core/errors.hpp"
#include "tagwire/core/protocol.hpp"
#include "tagwire/utils/logging.hpp"
#include "tagwire/utils/ports.hpp"

namespace tagwire {
namespace {

const auto& logger() {
    static const auto instance = get_logger("core.connection");
    return instance;
}

constexpr std::size_t READ_CHUNK = 4096;

}  // namespace

SerialConnection::SerialConnection(std::optional<std::string> port, unsigned baudrate,
                                   std::chrono::milliseconds timeout, std::size_t buffer_limit)
    : port_name_(std::move(port)), timeout_(timeout), buffer_limit_(buffer_limit) {
    settings_.baud_rate = baudrate;
}

SerialConnection::~SerialConnection() { disconnect(); }

bool SerialConnection::connect() {
    disconnect();
    const std::vector<std::string> candidates =
        port_name_ && !port_name_->empty() ? std::vector{*port_name_} : get_tagplate_ports();
    for (const auto& candidate : candidates) {
        logger()->debug("Attempting to connect to {}...", candidate);
        try {
            port_ = std::make_unique<serial::SerialPort>(candidate, settings_);
        } catch (const std::exception& e) {
            logger()->debug("Failed to connect to {}: {}", candidate, e.what());
            continue;
        }
        port_name_ = candidate;
        logger()->debug("Connected to {}", candidate);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return true;
    }
    throw ConnectionError("Failed to connect to any RFID device");
}

void SerialConnection::disconnect() {
    stop_listening();
    if (port_) {
        port_->close();
        port_.reset();
        logger()->info("Disconnected");
    }
}

bool SerialConnection::send_message(std::string_view message) {
    if (!is_connected()) throw ConnectionError("Device not connected");
    try {
        const std::string crc = CRC::compute_crc(message);
        std::string frame;
        frame += MESSAGE_START;
        frame += message;
        frame += crc;
        frame += MESSAGE_END;
        port_->write(frame);
        port_->drain();
        logger()->debug("Sent: {}{}", message, crc);
        return true;
    } catch (const std::exception& e) {
        std::throw_with_nested(DeviceError(std::string("Error sending message: ") + e.what()));
    }
}

void SerialConnection::start_listening() {
    if (listening_) return;
    if (listener_.joinable()) listener_.join();
    listening_ = true;
    running_ = true;
    listener_ = std::thread([this] { listen(); });
}

void SerialConnection::stop_listening() {
    listening_ = false;
    if (!listener_.joinable()) return;
    // A receiver that disconnects runs on the listener itself, which ends once it returns.
    if (listener_.get_id() == std::this_thread::get_id()) {
        listener_.detach();
    } else {
        listener_.join();
    }
}

bool SerialConnection::is_connected() const { return port_ && port_->is_open(); }

void SerialConnection::listen() {
    logger()->debug("Starting message listener...");
    FrameBuffer frames(buffer_limit_);
    try {
        while (listening_ && port_) {
            const std::string bytes = port_->read_some(timeout_, READ_CHUNK);
            if (bytes.empty()) continue;
            auto taken = frames.append(bytes);
            if (taken.overflow_began) {
                logger()->warning(
                    "Inbound buffer over {} bytes without a complete frame: dropping the oldest",
                    buffer_limit_);
            }
            for (const auto& message : taken.messages) {
                if (receiver_) receiver_(message);
            }
        }
    } catch (const std::exception& e) {
        logger()->warning("Error in listen loop: {}", e.what());
    }
    // Logged first, so that whoever sees the listener stopped also finds its last record.
    logger()->info("Message listener stopped");
    running_ = false;
}

}  // namespace tagwire
