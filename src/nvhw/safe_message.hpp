#pragma once
// Substituting a log call's arguments into its message, without ever failing.

#include <fmt/core.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace nvhw {

// The message with its `count` arguments substituted for its "{}" fields. A call without
// arguments keeps the message as it is. When fields and arguments do not match in number or
// type, the result is the message followed by the text of each argument, joined by single
// blanks and stripped of blanks at both ends.
std::string safe_message(std::string_view message, fmt::format_args args, std::size_t count);

}  // namespace nvhw
