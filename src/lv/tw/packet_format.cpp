#include "lv/tw/packet_format.hpp"

#include <charconv>
#include <cmath>

namespace lv::tw {

double wire_value(double value) {
    const double truncated = std::trunc(value * 1000) / 1000;
    return truncated == 0 ? 0.0 : truncated;
}

std::string wire_text(double value) {
    // Fixed notation keeps every magnitude a plain decimal; without a precision it is the
    // shortest such text that reads back exactly.
    char text[400];  // room for the largest double
    std::string written(
        text, std::to_chars(text, text + sizeof text, value, std::chars_format::fixed).ptr);
    if (written.find('.') == std::string::npos) written += ".0";
    return written;
}

std::string packet_text(std::span<const PacketField> fields) {
    std::string text = "{";
    for (const auto& field : fields) {
        if (text.size() > 1) text += ',';
        text.append("\"").append(field.key).append("\":").append(wire_text(field.value));
    }
    return text + "}";
}

}  // namespace lv::tw
