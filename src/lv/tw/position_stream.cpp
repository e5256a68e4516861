#include "lv/tw/position_stream.hpp"

#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>
#include <utility>

namespace lv::tw {
namespace {

// A whole decimal number, digits with an optional minus sign and nothing else.
std::optional<int> parse_whole(std::string_view text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// A whole number of digits only, at most `max`.
std::optional<int> parse_count(std::string_view text, int max) {
    const auto value = text.starts_with('-') ? std::nullopt : parse_whole(text);
    return value && *value <= max ? value : std::nullopt;
}

// A finite decimal number, such as "-2.5", ".5" or "1e-3": nothing else, no "inf" or "nan".
std::optional<double> parse_position(std::string_view text) {
    const auto unsigned_part = text.starts_with('-') ? text.substr(1) : text;
    if (unsigned_part.empty() ||
        !(std::isdigit(static_cast<unsigned char>(unsigned_part[0])) || unsigned_part[0] == '.')) {
        return std::nullopt;
    }
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

StreamLine parse_stream_line(std::string_view line) {
    StreamLine parsed;
    std::array<std::string_view, 4> fields;
    std::size_t count = 0;
    for (std::size_t start = 0;;) {
        const auto colon = line.find(':', start);
        if (count == fields.size()) return parsed.problem = "more than four fields", parsed;
        fields[count++] = line.substr(start, colon - start);
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    if (count != fields.size()) return parsed.problem = "fewer than four fields", parsed;
    parsed.motor = parse_count(fields[0], std::numeric_limits<int>::max());
    if (!parsed.motor) return parsed.problem = "the motor is no whole number", parsed;
    const auto index = parse_count(fields[1], MAX_SAMPLE_INDEX);
    if (!index) return parsed.problem = "the index is no whole number below a million", parsed;
    const auto position = parse_position(fields[2]);
    if (!position) return parsed.problem = "the position is no finite number", parsed;
    const auto moving = parse_whole(fields[3]);
    if (!moving) return parsed.problem = "the moving flag is no whole number", parsed;
    parsed.sample = {*index, *position, *moving};
    return parsed;
}

std::optional<std::string> LineSplitter::next_line() {
    auto end = pending_.find('\n');
    std::size_t skip = 1;
    if (end == std::string::npos) {
        if (pending_.size() <= limit_) return std::nullopt;
        end = limit_;
        skip = 0;
    }
    std::string line = pending_.substr(0, end);
    pending_.erase(0, end + skip);
    return line;
}

std::string LineSplitter::take_rest() { return std::exchange(pending_, {}); }

}  // namespace lv::tw
