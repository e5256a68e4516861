#include "tagwire/core/crc.hpp"

#include <fmt/format.h>

#include <array>

namespace tagwire {
namespace {

// The most-significant-bit-first table of polynomial 0x1021, split into its high and low bytes.
struct LookupTables {
    std::array<std::uint8_t, 256> high{};
    std::array<std::uint8_t, 256> low{};
};

constexpr LookupTables make_tables() {
    LookupTables tables;
    for (unsigned i = 0; i < 256; ++i) {
        unsigned value = i << 8;
        for (int bit = 0; bit < 8; ++bit) {
            value = (value & 0x8000) ? (value << 1) ^ 0x1021 : value << 1;
        }
        tables.high[i] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
        tables.low[i] = static_cast<std::uint8_t>(value & 0xFF);
    }
    return tables;
}

constexpr LookupTables TABLES = make_tables();
static_assert(TABLES.high[8] == 0x81 && TABLES.low[7] == 0xE7);

}  // namespace

void CRC::bufferize(std::string_view buffer) {
    for (const char c : buffer) {
        const std::uint8_t index = crc_hi_ ^ static_cast<std::uint8_t>(c);
        crc_hi_ = TABLES.high[index] ^ crc_lo_;
        crc_lo_ = TABLES.low[index];
    }
}

std::string CRC::get_crc(bool bit_complement) const {
    unsigned value = (static_cast<unsigned>(crc_lo_) << 8) | crc_hi_;
    if (bit_complement) value ^= 0xFFFF;
    return fmt::format("{:04X}", value);
}

std::string CRC::compute_crc(std::string_view message) {
    CRC crc;
    crc.bufferize(message);
    return crc.get_crc();
}

}  // namespace tagwire
