#include "nvhw/valid_utf8.hpp"

#include <cstddef>

namespace nvhw {
namespace {

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The length of the well-formed sequence at the start of `text`, or 0 when there is none.
std::size_t sequence_length(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    // The allowed range of the second byte excludes overlong forms, surrogates and code
    // points above U+10FFFF.
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (!is_continuation(byte(i))) return 0;
    }
    return length;
}

}  // namespace

std::string valid_utf8(std::string_view text, std::string_view replacement) {
    std::string valid;
    valid.reserve(text.size());
    while (!text.empty()) {
        if (const std::size_t length = sequence_length(text); length > 0) {
            valid.append(text.substr(0, length));
            text.remove_prefix(length);
        } else {
            valid.append(replacement);
            text.remove_prefix(1);
        }
    }
    return valid;
}

}  // namespace nvhw
