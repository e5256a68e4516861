/*
 * Ties the text keys of a command packet to the members that hold their values. One compile-time
 * table serves the lookup by key, the key test and the key list, so the three cannot disagree. It
 * also holds the motor gains for the known units and turns a set of them into packet fields.
 */
#include "lv/tw/arduino_data_packet.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <utility>

namespace lv::tw {
namespace {

using Packet = ArduinoDataPacket;
using Member = std::variant<int Packet::*, bool Packet::*, double Packet::*>;

// A new key needs a row here and a larger size. A size above the number of rows would still
// compile, leaving entries with an empty key and a null member pointer.
constexpr std::array<std::pair<std::string_view, Member>, 30> FIELDS{{
    {"read", &Packet::read},
    {"bon", &Packet::bon},
    {"m_scan", &Packet::m_scan},
    {"stream_xy", &Packet::stream_xy},
    {"stream_z", &Packet::stream_z},
    {"stop_ack", &Packet::stop_ack},
    {"xgp", &Packet::xgp},
    {"xgi", &Packet::xgi},
    {"xgd", &Packet::xgd},
    {"ygp", &Packet::ygp},
    {"ygi", &Packet::ygi},
    {"ygd", &Packet::ygd},
    {"zgp", &Packet::zgp},
    {"zgi", &Packet::zgi},
    {"zgd", &Packet::zgd},
    {"xp", &Packet::xp},
    {"xr", &Packet::xr},
    {"xs", &Packet::xs},
    {"yp", &Packet::yp},
    {"yr", &Packet::yr},
    {"ys", &Packet::ys},
    {"zp", &Packet::zp},
    {"zr", &Packet::zr},
    {"zs", &Packet::zs},
    {"mcom", &Packet::mcom},
    {"m_start_x", &Packet::m_start_x},
    {"m_end_x", &Packet::m_end_x},
    {"m_start_y", &Packet::m_start_y},
    {"m_end_y", &Packet::m_end_y},
    {"m_step_y", &Packet::m_step_y},
}};

// Built from the table at compile time and in its order, so a key is written only once.
constexpr auto KEYS = [] {
    std::array<std::string_view, FIELDS.size()> keys;
    std::ranges::transform(FIELDS, keys.begin(), [](const auto& field) { return field.first; });
    return keys;
}();

}  // namespace

// The visitor returns Value for each member type, because std::visit needs one common return type.
// An unknown key throws std::out_of_range, so has_key is the test to make first.
ArduinoDataPacket::Value ArduinoDataPacket::operator[](std::string_view key) const {
    const auto* field = std::ranges::find(FIELDS, key, [](const auto& f) { return f.first; });
    if (field == FIELDS.end()) throw std::out_of_range("no packet key " + std::string(key));
    return std::visit([this](auto member) -> Value { return this->*member; }, field->second);
}

bool ArduinoDataPacket::has_key(std::string_view key) {
    return std::ranges::find(KEYS, key) != KEYS.end();
}

// The span refers to a constant with static storage, so it stays valid for the whole run.
std::span<const std::string_view> ArduinoDataPacket::keys() { return KEYS; }

// The order decides the grouping: at three keys a packet, send_packet puts the xg gains in one
// packet and the yg gains in the next.
PacketFields MotorGains::fields() const {
    return {{"xgp", xgp}, {"xgi", xgi}, {"xgd", xgd}, {"ygp", ygp}, {"ygi", ygi}, {"ygd", ygd}};
}

// std::less<> allows a lookup by string_view without building a std::string.
const std::map<std::string, MotorGains, std::less<>> MOTORS_CONFIG{
    {"K58640", {1000, 0, 0, 1300, 50, 100}},
    {"K58641", {1500, 0, 0, 1500, 50, 100}},
};

}  // namespace lv::tw
