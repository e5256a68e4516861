/*
 * Parses a line format once, at construction, into segments of literal text and field names;
 * format then joins them for each record. Field values come from the virtual field(), so the
 * fixed-width formatter overrides two columns and leaves the rest to the base class.
 */
#include "nvhw/log_formatter.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <stdexcept>

namespace nvhw {

namespace {

std::string local_time_text(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    const auto milliseconds =
        duration_cast<std::chrono::milliseconds>(time.time_since_epoch()) % 1000;
    return fmt::format("{:%Y-%m-%d %H:%M:%S},{:03}", fmt::localtime(system_clock::to_time_t(time)),
                       milliseconds.count());
}

std::string fixed_width(std::string_view text, std::size_t width) {
    // substr stops at the end of shorter text. With width 7, "CRITICAL" becomes "CRITICA" and
    // "INFO" gains three blanks.
    std::string result(text.substr(0, width));
    result.resize(width, ' ');
    return result;
}

}  // namespace

LogFormatter::LogFormatter(std::string_view line_format) : line_format_(line_format) {
    std::string literal;
    for (std::size_t i = 0; i < line_format.size(); ++i) {
        if (line_format[i] != '%') {
            literal += line_format[i];
        } else if (line_format.substr(i, 2) == "%%") {
            literal += '%';
            ++i;
        } else {
            const auto close = line_format.find(")s", i);
            if (line_format.substr(i, 2) != "%(" || close == std::string_view::npos) {
                // A malformed format, such as one ending in a single '%', fails here at
                // construction and not at the first record.
                throw std::invalid_argument(fmt::format(
                    "Log format '{}' has a '%' that is neither '%%' nor '%(field)s'", line_format));
            }
            if (!literal.empty()) segments_.push_back({false, std::move(literal)});
            // A moved-from string has unspecified content, so it is emptied before collecting the
            // next literal.
            literal.clear();
            segments_.push_back({true, std::string(line_format.substr(i + 2, close - i - 2))});
            // For "%(name)s" at i = 0, close is 6 and the name is the 4 characters from index 2; i
            // becomes 7, the 's', and the loop steps past it.
            i = close + 1;
        }
    }
    if (!literal.empty()) segments_.push_back({false, std::move(literal)});
}

std::string LogFormatter::format(const LogRecord& record) const {
    std::string line;
    for (const auto& segment : segments_) {
        line += segment.is_field ? field(segment.text, record) : segment.text;
    }
    if (!record.exception.empty()) {
        line += '\n';
        line += record.exception;
    }
    return line;
}

std::string LogFormatter::field(std::string_view name, const LogRecord& record) const {
    if (name == "asctime") return local_time_text(record.time);
    if (name == "levelname") return std::string(level_name(record.level));
    if (name == "name") return record.name;
    if (name == "message") return record.message;
    // Reached only by names not matched above, so an extra field called "message" cannot replace
    // the record's own.
    const auto extra = record.fields.find(name);
    return extra == record.fields.end() ? std::string() : extra->second;
}

NVFixedWidthFormatter::NVFixedWidthFormatter(std::string_view line_format)
    : LogFormatter(line_format) {}

std::string NVFixedWidthFormatter::field(std::string_view name, const LogRecord& record) const {
    if (name == "levelname") return fixed_width(level_name(record.level), LEVEL_WIDTH);
    if (name == "name") return fixed_width(record.name, NAME_WIDTH);
    return LogFormatter::field(name, record);
}

}  // namespace nvhw
