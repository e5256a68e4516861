#pragma once
// The frame checksum: CRC-16/GENIBUS (polynomial 0x1021, initial 0xFFFF, most significant
// bit first, final complement), written as 4 hex digits with its low byte first.

#include <cstdint>
#include <string>
#include <string_view>

namespace tagwire {

class CRC {
  public:
    // Feeds bytes into the register; several calls act as one stream.
    void bufferize(std::string_view buffer);
    // The current checksum as 4 uppercase hex digits; leaves the register as it is.
    std::string get_crc(bool bit_complement = true) const;
    // The checksum of the text's bytes, as every outgoing frame carries it.
    static std::string compute_crc(std::string_view message);

  private:
    std::uint8_t crc_hi_ = 0xFF;
    std::uint8_t crc_lo_ = 0xFF;
};

}  // namespace tagwire
