#pragma once
// How commands are written for the motion controller: compact JSON objects of at most three
// keys, each value truncated to three decimals.

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "lv/tw/arduino_data_packet.hpp"

namespace lv::tw {

inline constexpr std::size_t MAX_KEYS_PER_PACKET = 3;

// trunc(value * 1000) / 1000, and 0 without a sign when that is zero. Not finite when the
// value is not, or too large to be multiplied.
double wire_value(double value);

// The shortest text that reads back as the same double, always with a fractional part:
// 25 gives "25.0", 12.345 gives "12.345". The value must be finite.
std::string wire_text(double value);

// {"key":text,...} in the fields' order, each value written with wire_text.
std::string packet_text(std::span<const PacketField> fields);

// The full status query: the only packets with integer values.
inline constexpr std::array<std::string_view, 4> FULL_STATUS_QUERY{
    R"({"read":0})", R"({"read":1})", R"({"read":2})", R"({"read":3})"};

}  // namespace lv::tw
