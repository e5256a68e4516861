#include "sim/tagplate_wire.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdint>

namespace sim::tagplate {
namespace {

struct CrcTables {
    std::array<std::uint8_t, 256> high{};
    std::array<std::uint8_t, 256> low{};
};

// The high and low bytes of the register that each byte value leaves when shifted through
// the polynomial from zero.
constexpr CrcTables crc_tables = [] {
    CrcTables tables;
    for (unsigned index = 0; index < 256; ++index) {
        std::uint16_t crc = static_cast<std::uint16_t>(index << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<std::uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
        tables.high[index] = static_cast<std::uint8_t>(crc >> 8);
        tables.low[index] = static_cast<std::uint8_t>(crc & 0xFF);
    }
    return tables;
}();

static_assert(crc_tables.high[8] == 0x81 && crc_tables.low[8] == 0x08);

}  // namespace

std::string checksum(std::string_view body) {
    std::uint8_t high = 0xFF;
    std::uint8_t low = 0xFF;
    for (const char character : body) {
        const auto index = static_cast<std::uint8_t>(high ^ static_cast<std::uint8_t>(character));
        high = crc_tables.high[index] ^ low;
        low = crc_tables.low[index];
    }
    const unsigned swapped = (unsigned{low} << 8) | high;
    return fmt::format("{:04X}", swapped ^ 0xFFFF);
}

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
