#include "sim/tagplate_wire.hpp"

#include <fmt/format.h>

#include "tagwire/core/crc.hpp"

namespace sim::tagplate {

// The reader computes the checksum as the driver does: one algorithm for both ends.
std::string checksum(std::string_view body) { return tagwire::CRC::compute_crc(body); }

std::string frame(std::string_view body) {
    return fmt::format("{}{}{}{}", FRAME_START, body, checksum(body), FRAME_END);
}

std::string scan_state_event(ScanState state) {
    return fmt::format("{}{:02X}{:02X}", EVENT_PREFIX, static_cast<unsigned>(EventType::scan_state),
                       static_cast<unsigned>(state));
}

std::string tag_event(EventType type, std::string_view record) {
    return fmt::format("{}{:02X}{}", EVENT_PREFIX, static_cast<unsigned>(type), record);
}

}  // namespace sim::tagplate
