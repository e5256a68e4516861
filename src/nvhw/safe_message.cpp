#include "nvhw/safe_message.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

namespace nvhw {

namespace {

// How many arguments a valid format string uses: automatic fields ("{}", also nested in a
// format options as a dynamic width) take the next one, numbered fields the one they name.
std::size_t arguments_used(std::string_view format) {
    std::size_t next = 0;
    std::size_t used = 0;
    const auto take = [&](std::string_view id) {
        std::size_t index = next;
        if (id.empty()) {
            ++next;
        } else {
            std::from_chars(id.data(), id.data() + id.size(), index);
        }
        used = std::max(used, index + 1);
    };
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '{') continue;
        if (format.substr(i, 2) == "{{") {
            ++i;
            continue;
        }
        std::size_t end = format.find_first_of(":}", i);
        take(format.substr(i + 1, end - i - 1));
        if (format[end] == ':') {
            for (++end; format[end] != '}'; ++end) {
                if (format[end] != '{') continue;
                const std::size_t close = format.find('}', end);
                take(format.substr(end + 1, close - end - 1));
                end = close;
            }
        }
        i = end;
    }
    return used;
}

std::string message_and_arguments(std::string_view message, fmt::format_args args,
                                  std::size_t count) {
    std::string text(message);
    for (std::size_t i = 0; i < count; ++i) {
        const auto argument = args.get(static_cast<int>(i));
        text += ' ';
        text += fmt::vformat("{}", fmt::format_args(&argument, 1));
    }
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

}  // namespace

std::string safe_message(std::string_view message, fmt::format_args args, std::size_t count) {
    if (count == 0) return std::string(message);
    try {
        auto text = fmt::vformat(message, args);
        if (arguments_used(message) == count) return text;
    } catch (const fmt::format_error&) {
    }
    return message_and_arguments(message, args, count);
}

}  // namespace nvhw
