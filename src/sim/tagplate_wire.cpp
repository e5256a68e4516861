#include "sim/tagplate_wire.hpp"

#include <fmt/format.h>

#include "tagwire/core/crc.hpp"

namespace sim::tagplate {

// The reader computes the checksum as the driver does: one algorithm for both ends.
std::string checksum(std::string_view body) { return tagwire::CRC::compute_crc(body); }

std::string frame(std::string_view body) {
    return fmt::format("{}{}{}{}", tagwire::MESSAGE_START, body, checksum(body),
                       tagwire::MESSAGE_END);
}

std::string scan_state_event(tagwire::ScanStates state) {
    return fmt::format("{}{:02X}{:02X}", tagwire::ASYNC_EVENT_PREFIX,
                       static_cast<unsigned>(tagwire::EventTypes::SCAN_STATE_CHANGED),
                       static_cast<unsigned>(state));
}

std::string tag_event(tagwire::EventTypes type, std::string_view record) {
    return fmt::format("{}{:02X}{}", tagwire::ASYNC_EVENT_PREFIX, static_cast<unsigned>(type),
                       record);
}

}  // namespace sim::tagplate
