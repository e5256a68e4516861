#include "sio/engine_packet.hpp"

#include "sio/base64.hpp"
#include "sio/errors.hpp"

namespace sio {

EnginePacket EnginePacket::text(EngineType type, std::string data) {
    return {type, false, std::make_shared<const std::string>(std::move(data))};
}

EnginePacket EnginePacket::bytes(std::string data) {
    return {EngineType::message, true, std::make_shared<const std::string>(std::move(data))};
}

EnginePacket decode_text_packet(std::string_view text) {
    if (text.empty() || text[0] < '0' || text[0] > '6') {
        throw ProtocolError("invalid Engine.IO packet type");
    }
    return EnginePacket::text(static_cast<EngineType>(text[0]), std::string(text.substr(1)));
}

std::string encode_text_packet(const EnginePacket& packet) {
    std::string out(1, static_cast<char>(packet.type));
    out += packet.data();
    return out;
}

std::string encode_payload(std::span<const EnginePacket> packets) {
    std::string body;
    for (const auto& packet : packets) {
        if (!body.empty()) body += record_separator;
        if (packet.binary) {
            body += 'b';
            body += base64_encode(packet.data());
        } else {
            body += static_cast<char>(packet.type);
            body += packet.data();
        }
    }
    return body;
}

std::vector<EnginePacket> decode_payload(std::string_view body) {
    std::vector<EnginePacket> packets;
    for (std::size_t start = 0;;) {
        const auto end = std::min(body.find(record_separator, start), body.size());
        const auto record = body.substr(start, end - start);
        if (!record.empty() && record[0] == 'b') {
            packets.push_back(EnginePacket::bytes(base64_decode(record.substr(1))));
        } else {
            packets.push_back(decode_text_packet(record));
        }
        if (end == body.size()) break;
        start = end + 1;
    }
    return packets;
}

}  // namespace sio
