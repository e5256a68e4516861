#include "web/target.hpp"

namespace web {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string percent_decode(std::string_view text, bool plus_is_space) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+' && plus_is_space) {
            decoded += ' ';
        } else if (c != '%') {
            decoded += c;
        } else {
            const int high = i + 2 < text.size() ? hex_value(text[i + 1]) : -1;
            const int low = high < 0 ? -1 : hex_value(text[i + 2]);
            if (low < 0) throw BadTarget("broken percent escape in \"" + std::string(text) + "\"");
            decoded += static_cast<char>(high * 16 + low);
            i += 2;
        }
    }
    // A NUL would cut file names short behind our back.
    if (decoded.find('\0') != std::string::npos) throw BadTarget("NUL in request target");
    return decoded;
}

Query parse_query(std::string_view query) {
    Query parameters;
    while (!query.empty()) {
        const auto end = query.find('&');
        const auto pair = query.substr(0, end);
        query = end == std::string_view::npos ? std::string_view{} : query.substr(end + 1);
        if (pair.empty()) continue;
        const auto equals = pair.find('=');
        const auto value =
            equals == std::string_view::npos ? std::string_view{} : pair.substr(equals + 1);
        parameters.emplace(percent_decode(pair.substr(0, equals), true),
                           percent_decode(value, true));
    }
    return parameters;
}

Target parse_target(std::string_view target) {
    if (!target.starts_with('/')) throw BadTarget("request target is not a path");
    const auto question = target.find('?');
    Target parsed{percent_decode(target.substr(0, question), false), {}};
    if (question != std::string_view::npos) parsed.query = parse_query(target.substr(question + 1));
    return parsed;
}

}  // namespace web
