// Engine.IO: a polling body, and a WebSocket text frame. What decodes encodes back to a
// body that decodes to the same packets.
#include "sio/engine_packet.hpp"

#include <cstdint>
#include <cstdlib>

#include "records.hpp"
#include "sio/errors.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = fuzz::as_text(data, size);
    try {
        sio::decode_text_packet(input);
    } catch (const sio::ProtocolError&) {
    }
    std::vector<sio::EnginePacket> packets;
    try {
        packets = sio::decode_payload(input);
    } catch (const sio::ProtocolError&) {
        return 0;
    }
    const auto again = sio::decode_payload(sio::encode_payload(packets));
    if (again.size() != packets.size()) std::abort();
    for (std::size_t i = 0; i < packets.size(); ++i) {
        if (again[i].type != packets[i].type || again[i].binary != packets[i].binary ||
            again[i].data() != packets[i].data()) {
            std::abort();
        }
    }
    return 0;
}
