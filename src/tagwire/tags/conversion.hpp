#pragma once
// Reading a tag record's digits: the second hex character of each pair is a digit, and every
// sixth digit is a filler to drop.

#include <cstddef>
#include <string>
#include <string_view>

namespace tagwire {

// The digits of the record (empty when it is shorter than `expected_length`); they are not
// checked to be digits.
std::string raw_uid_digits_to_full_octal(std::string_view raw_tag_uid, std::size_t expected_length);

// The digits after the first, read as an octal number, in decimal. Throws
// std::invalid_argument when they are not octal digits (or there are none or too many).
std::string full_octal_to_decimal_uid(std::string_view full_octal_uid);

}  // namespace tagwire
