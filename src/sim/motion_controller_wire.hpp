#pragma once
// The motion controller's wire format, as the simulated controller speaks it. The host
// writes JSON objects with nothing between them; objects never nest, so each packet ends at
// its first "}". Values are numbers, booleans written as 0.0 and 1.0. The controller answers
// with one compact JSON object, no line end, and streams position samples as ASCII lines
// "motor:index:position:moving".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sim::motion {

// The next packet taken from the front of `inbound`, through its first "}" (which is
// consumed): from the last "{" before that brace, or all of it when there is none. None
// while no "}" has arrived.
std::optional<std::string> cut_packet(std::string& inbound);

// A packet's members in order as numbers, JSON booleans as 0 and 1; members of any other
// kind are left out. None when the text is not a JSON object.
using PacketValues = std::vector<std::pair<std::string, double>>;
std::optional<PacketValues> packet_values(std::string_view text);

// A position as the controller reports it: rounded to three decimals, never negative zero.
double reported(double position);

// "11:4:-23.600:1\n".
std::string stream_line(int motor, std::uint64_t index, double position, bool moving);

// A reply as broken firmware sends it: the last member's value cut off, "{...,"yp":}".
std::string malformed(std::string_view reply);

// Lines a host must skip: no sample of any motor it moves, each whole and ending in a line
// feed, so that the samples around them still parse.
inline constexpr std::string_view STREAM_GARBAGE = "garbage\n11:x:2.500:1\n12:3\n\n99:0:0.000:0\n";

}  // namespace sim::motion
