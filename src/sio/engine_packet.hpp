#pragma once
// Engine.IO v4 packets and the polling payload that carries several of them.

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sio {

enum class EngineType : char {
    open = '0',
    close = '1',
    ping = '2',
    pong = '3',
    message = '4',
    upgrade = '5',
    noop = '6',
};

// The payload is shared so that one broadcast buffer serves every connection.
struct EnginePacket {
    EngineType type = EngineType::message;
    bool binary = false;
    std::shared_ptr<const std::string> payload;

    static EnginePacket text(EngineType type, std::string data = {});
    static EnginePacket bytes(std::string data);
    std::string_view data() const {
        return payload ? std::string_view(*payload) : std::string_view();
    }
    std::size_t size() const { return data().size() + 1; }
};

// Polling bodies separate packets with the record separator.
inline constexpr char record_separator = '\x1e';

// A WebSocket text frame or one record of a polling body: type digit, then the data.
EnginePacket decode_text_packet(std::string_view text);
// One packet as a WebSocket text frame (binary packets travel as raw binary frames).
std::string encode_text_packet(const EnginePacket& packet);

// Binary packets appear as "b" followed by their Base64 text.
std::string encode_payload(std::span<const EnginePacket> packets);
std::vector<EnginePacket> decode_payload(std::string_view body);

}  // namespace sio
