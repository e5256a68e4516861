#pragma once
// The Tagplate reader's wire format, as the simulated reader speaks it, on the driver's
// constants and checksum: frames are a line feed, the body, the body's checksum as 4 hex digits
// and a carriage return, in both directions. Host commands begin "TUNNEL|", the reader's
// answers to them too, and what the reader reports on its own begins "ASYNCEVENT|".

#include <string>
#include <string_view>

#include "tagwire/core/protocol.hpp"

namespace sim::tagplate {

// The two commands the host sends: empty the reader's tag list, and scan in mode 0x0F.
inline constexpr std::string_view CLEAR_COMMAND = "TUNNEL|42441000000000";
inline constexpr std::string_view SCAN_COMMAND = "TUNNEL|52430F";

// The body's checksum: CRC-16 of polynomial 0x1021 (most significant bit first, register
// starting at 0xFFFF), rendered low byte first and complemented, e.g. "4ED6" for
// "123456789".
std::string checksum(std::string_view body);

// The whole frame of one body.
std::string frame(std::string_view body);

// Event bodies, checksum not included: "ASYNCEVENT|3C01" and the like.
std::string scan_state_event(tagwire::ScanStates state);
std::string tag_event(tagwire::EventTypes type, std::string_view record);

}  // namespace sim::tagplate
