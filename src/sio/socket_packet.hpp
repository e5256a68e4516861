#pragma once
// Socket.IO v5 packets: type, namespace, ack id and JSON data, with byte buffers carried
// as attachments behind placeholders.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sio/json.hpp"

namespace sio {

enum class PacketType : int {
    connect = 0,
    disconnect = 1,
    event = 2,
    ack = 3,
    connect_error = 4,
    binary_event = 5,
    binary_ack = 6,
};

// Decoded binary packets come out as `event` or `ack` with their buffers in place, and
// events and acks carrying buffers are sent as their binary forms.
struct Packet {
    PacketType type = PacketType::event;
    std::string nsp = "/";
    std::optional<std::uint64_t> id;
    std::optional<Json> data;
};

struct EncodedPacket {
    std::string text;
    std::vector<std::string> attachments;  // each sent as one binary Engine.IO message
};

EncodedPacket encode_packet(Packet packet);

// Reassembles packets from the Engine.IO messages of one connection. Throws
// ProtocolError on anything malformed; the connection is then unusable.
class PacketDecoder {
  public:
    // A complete packet, or nothing while attachments are still due.
    std::optional<Packet> add_text(std::string_view text);
    std::optional<Packet> add_binary(std::string_view bytes);

  private:
    std::optional<Packet> pending_;
    std::size_t attachments_due_ = 0;
    std::vector<std::string> attachments_;
};

}  // namespace sio
