#pragma once
// Text from outside (a backend's reply, a parse error quoting it) made fit for log lines and
// JSON answers, which carry only valid UTF-8.

#include <string>
#include <string_view>

namespace nvhw {

// The text with each byte that does not begin a well-formed UTF-8 sequence (a stray
// continuation byte, a truncated or overlong sequence, a surrogate, a code point above
// U+10FFFF) replaced by `replacement`: U+FFFD unless told, nothing to drop such bytes.
std::string valid_utf8(std::string_view text, std::string_view replacement = "\xEF\xBF\xBD");

}  // namespace nvhw
