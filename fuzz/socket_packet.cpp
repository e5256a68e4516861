// Socket.IO: the Engine.IO messages of one connection (records: tag bit 0 set for a binary
// message, else text) through one decoder, binary attachments included. Each packet that
// comes out encodes, and its encoding decodes to the same packet.
#include "sio/socket_packet.hpp"

#include <cstdint>
#include <cstdlib>

#include "records.hpp"
#include "sio/errors.hpp"

namespace {

sio::Packet round_trip(const sio::Packet& packet) {
    const auto encoded = sio::encode_packet(packet);
    sio::PacketDecoder decoder;
    auto decoded = decoder.add_text(encoded.text);
    for (const auto& attachment : encoded.attachments) decoded = decoder.add_binary(attachment);
    if (!decoded) std::abort();
    return *decoded;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    sio::PacketDecoder decoder;
    for (const auto& record : fuzz::split_records(fuzz::as_text(data, size))) {
        std::optional<sio::Packet> packet;
        try {
            packet = (record.tag & 1) ? decoder.add_binary(record.bytes)
                                      : decoder.add_text(record.bytes);
        } catch (const sio::ProtocolError&) {
            return 0;  // the connection closes
        }
        if (!packet) continue;
        const auto again = round_trip(*packet);
        if (again.type != packet->type || again.nsp != packet->nsp || again.id != packet->id ||
            again.data != packet->data) {
            std::abort();
        }
    }
    return 0;
}
