#include "lv/tw/replies.hpp"

#include <fmt/core.h>

namespace lv::tw {

bool ReplyBuffer::append(std::string_view bytes) {
    bytes_.append(bytes);
    if (bytes_.size() <= limit_) return false;
    bytes_.erase(0, bytes_.size() - limit_);
    return true;
}

std::optional<std::string> ReplyBuffer::take_frame() {
    const auto close = bytes_.find('}');
    if (close == std::string::npos) return std::nullopt;
    const auto open = bytes_.rfind('{', close);
    std::optional<std::string> frame;
    if (open != std::string::npos) frame = bytes_.substr(open, close - open + 1);
    bytes_.erase(0, close + 1);
    return frame;
}

std::string byte_literal(std::string_view bytes) {
    const char quote =
        bytes.find('\'') != std::string_view::npos && bytes.find('"') == std::string_view::npos
            ? '"'
            : '\'';
    std::string text = "b";
    text += quote;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == quote || c == '\\') {
            text += '\\';
            text += c;
        } else if (c == '\t') {
            text += "\\t";
        } else if (c == '\n') {
            text += "\\n";
        } else if (c == '\r') {
            text += "\\r";
        } else if (byte < 0x20 || byte >= 0x7f) {
            text += fmt::format("\\x{:02x}", byte);
        } else {
            text += c;
        }
    }
    return text + quote;
}

bool reply_flag(const nlohmann::json& reply, std::string_view key) {
    const auto member = reply.find(key);
    if (member == reply.end()) return false;
    if (member->is_boolean()) return member->get<bool>();
    return member->is_number() && member->get<double>() != 0;
}

std::optional<double> reply_number(const nlohmann::json& reply, std::string_view key) {
    const auto member = reply.find(key);
    if (member == reply.end() || !member->is_number()) return std::nullopt;
    return member->get<double>();
}

}  // namespace lv::tw
