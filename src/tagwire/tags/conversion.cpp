#include "tagwire/tags/conversion.hpp"

#include <cstdint>
#include <stdexcept>

namespace tagwire {

std::string raw_uid_digits_to_full_octal(std::string_view raw_tag_uid,
                                         std::size_t expected_length) {
    if (raw_tag_uid.size() < expected_length) return {};
    std::string digits;
    for (std::size_t i = 1; i < raw_tag_uid.size(); i += 2) {
        if (const std::size_t kept = i / 2; kept % 6 != 5) digits += raw_tag_uid[i];
    }
    return digits;
}

std::string full_octal_to_decimal_uid(std::string_view full_octal_uid) {
    if (full_octal_uid.size() < 2) throw std::invalid_argument("no octal digits");
    const std::string_view digits = full_octal_uid.substr(1);
    // 21 octal digits are 63 bits: they always fit.
    if (digits.size() > 21) throw std::invalid_argument("too many octal digits");
    std::uint64_t value = 0;
    for (const char digit : digits) {
        if (digit < '0' || digit > '7') {
            throw std::invalid_argument("invalid octal digit '" + std::string(1, digit) + "'");
        }
        value = value * 8 + static_cast<unsigned>(digit - '0');
    }
    return std::to_string(value);
}

}  // namespace tagwire
