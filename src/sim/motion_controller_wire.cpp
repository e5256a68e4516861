/*
 * Turns the host's byte stream into packets and numbers, and formats what goes back. cut_packet()
 * takes one packet at a time from a buffer that the caller keeps between reads, and
 * packet_values() then extracts its numeric members.
 */
#include "sim/motion_controller_wire.hpp"

#include <fmt/format.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "bounded_json/parse.hpp"

namespace sim::motion {

std::optional<std::string> cut_packet(std::string& inbound) {
    const auto end = inbound.find('}');
    if (end == std::string::npos) return std::nullopt;
    // Searching backwards drops a packet that lost its end: {"xr":1{"bon":0} yields {"bon":0}.
    const auto start = inbound.rfind('{', end);
    std::string packet = inbound.substr(start == std::string::npos ? 0 : start,
                                        start == std::string::npos ? end + 1 : end - start + 1);
    inbound.erase(0, end + 1);
    return packet;
}

std::optional<PacketValues> packet_values(std::string_view text) {
    const auto packet = bounded_json::parse<nlohmann::ordered_json>(text, false);
    if (!packet.is_object()) return std::nullopt;
    PacketValues values;
    for (const auto& [key, value] : packet.items()) {
        if (value.is_number()) values.emplace_back(key, value.get<double>());
        if (value.is_boolean()) values.emplace_back(key, value.get<bool>() ? 1.0 : 0.0);
    }
    return values;
}

// Adding 0.0 turns negative zero into zero: -0.0004 rounds to -0.0 and would otherwise print as
// -0.000.
double reported(double position) { return std::round(position * 1000) / 1000 + 0.0; }

std::string stream_line(int motor, std::uint64_t index, double position, bool moving) {
    return fmt::format("{}:{}:{:.3f}:{}\n", motor, index, reported(position), moving ? 1 : 0);
}

std::string malformed(std::string_view reply) {
    const auto colon = reply.rfind(':');
    if (colon == std::string_view::npos) return std::string(reply.substr(0, reply.size() / 2));
    // For example {"zmov":false,"bon":false} becomes {"zmov":false,"bon":}.
    return std::string(reply.substr(0, colon + 1)) + "}";
}

}  // namespace sim::motion
