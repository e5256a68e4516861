#include "sio/socket_packet.hpp"

#include <algorithm>
#include <array>

#include "bounded_json/parse.hpp"
#include "sio/errors.hpp"

namespace sio {
namespace {

constexpr std::size_t max_attachments = 10;

constexpr std::array<std::string_view, 6> reserved_events = {
    "connect", "connect_error", "disconnect", "disconnecting", "newListener", "removeListener"};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool has_binary(const Json& value) {
    if (value.is_binary()) return true;
    if (value.is_structured()) {
        return std::any_of(value.begin(), value.end(), [](const Json& v) { return has_binary(v); });
    }
    return false;
}

void extract_attachments(Json& value, std::vector<std::string>& attachments) {
    if (value.is_binary()) {
        const auto& bytes = value.get_binary();
        attachments.emplace_back(bytes.begin(), bytes.end());
        value = Json{{"_placeholder", true}, {"num", attachments.size() - 1}};
    } else if (value.is_structured()) {
        for (auto& item : value) extract_attachments(item, attachments);
    }
}

// Walks the value with a stack of its own, so that no nesting reaches the call stack.
void insert_attachments(Json& data, const std::vector<std::string>& attachments) {
    std::vector<Json*> pending{&data};
    while (!pending.empty()) {
        Json& value = *pending.back();
        pending.pop_back();
        if (value.is_object() && value.contains("_placeholder") && value["_placeholder"] == true) {
            const auto num = value.find("num");
            if (num == value.end() || !num->is_number_unsigned() ||
                num->get<std::size_t>() >= attachments.size()) {
                throw ProtocolError("illegal attachments");
            }
            value = binary(attachments[num->get<std::size_t>()]);
        } else if (value.is_structured()) {
            for (auto& item : value) pending.push_back(&item);
        }
    }
}

bool valid_event_name(const Json& name) {
    if (name.is_number()) return true;
    return name.is_string() && std::find(reserved_events.begin(), reserved_events.end(),
                                         name.get<std::string>()) == reserved_events.end();
}

bool valid_payload(PacketType type, const std::optional<Json>& data) {
    switch (type) {
        case PacketType::connect:
            return !data || data->is_object();
        case PacketType::disconnect:
            return !data;
        case PacketType::connect_error:
            return data && (data->is_object() || data->is_string());
        case PacketType::event:
        case PacketType::binary_event:
            return data && data->is_array() && !data->empty() && valid_event_name(data->front());
        case PacketType::ack:
        case PacketType::binary_ack:
            return data && data->is_array();
    }
    return false;
}

// Reads "<digits>" at pos; leaves pos after them.
std::uint64_t read_number(std::string_view text, std::size_t& pos) {
    std::uint64_t n = 0;
    const auto start = pos;
    while (pos < text.size() && is_digit(text[pos])) {
        if (pos - start >= 18) throw ProtocolError("number too long");
        n = n * 10 + std::uint64_t(text[pos++] - '0');
    }
    return n;
}

Packet decode_text(std::string_view text, std::size_t& attachments) {
    if (text.empty() || text[0] < '0' || text[0] > '6') throw ProtocolError("unknown packet type");
    Packet packet;
    packet.type = static_cast<PacketType>(text[0] - '0');
    std::size_t pos = 1;
    attachments = 0;
    if (packet.type == PacketType::binary_event || packet.type == PacketType::binary_ack) {
        const auto start = pos;
        attachments = read_number(text, pos);
        if (pos == start || pos >= text.size() || text[pos] != '-' || attachments < 1 ||
            attachments > max_attachments) {
            throw ProtocolError("illegal attachments");
        }
        ++pos;
    }
    if (pos < text.size() && text[pos] == '/') {
        const auto comma = std::min(text.find(',', pos), text.size());
        packet.nsp = std::string(text.substr(pos, comma - pos));
        pos = std::min(comma + 1, text.size());
    }
    if (pos < text.size() && is_digit(text[pos])) packet.id = read_number(text, pos);
    if (pos < text.size()) {
        auto parsed = bounded_json::parse<Json>(text.substr(pos), false);
        if (parsed.is_discarded()) throw ProtocolError("invalid JSON in packet");
        packet.data = std::move(parsed);
    }
    if (!valid_payload(packet.type, packet.data)) throw ProtocolError("invalid payload");
    return packet;
}

}  // namespace

EncodedPacket encode_packet(Packet packet) {
    EncodedPacket out;
    if (packet.data && has_binary(*packet.data)) {
        extract_attachments(*packet.data, out.attachments);
        if (packet.type == PacketType::event) packet.type = PacketType::binary_event;
        if (packet.type == PacketType::ack) packet.type = PacketType::binary_ack;
    }
    out.text = std::to_string(static_cast<int>(packet.type));
    if (!out.attachments.empty()) out.text += std::to_string(out.attachments.size()) + '-';
    if (packet.nsp != "/") out.text += packet.nsp + ',';
    if (packet.id) out.text += std::to_string(*packet.id);
    if (packet.data) out.text += to_json_text(*packet.data);
    return out;
}

std::optional<Packet> PacketDecoder::add_text(std::string_view text) {
    if (pending_) throw ProtocolError("text packet while attachments are due");
    std::size_t attachments = 0;
    auto packet = decode_text(text, attachments);
    if (attachments == 0) return packet;
    packet.type = packet.type == PacketType::binary_event ? PacketType::event : PacketType::ack;
    pending_ = std::move(packet);
    attachments_due_ = attachments;
    attachments_.clear();
    return std::nullopt;
}

std::optional<Packet> PacketDecoder::add_binary(std::string_view bytes) {
    if (!pending_) throw ProtocolError("binary data without a packet");
    attachments_.emplace_back(bytes);
    if (attachments_.size() < attachments_due_) return std::nullopt;
    auto packet = std::move(*pending_);
    pending_.reset();
    insert_attachments(*packet.data, attachments_);
    attachments_.clear();
    return packet;
}

}  // namespace sio
