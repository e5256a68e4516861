#include "sim/tagplate_tags.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <stdexcept>

namespace sim::tagplate {
namespace {

constexpr std::uint64_t LARGEST_DECIMAL_UID = (std::uint64_t{1} << 42) - 1;  // 14 octal sevens

bool all_of(std::string_view text, int (*test)(int)) {
    return std::ranges::all_of(text,
                               [test](char c) { return test(static_cast<unsigned char>(c)); });
}

// Each digit as the second character of a pair, `filler` after every five digits (the host
// drops every sixth).
std::string digit_record(std::string_view digits, char filler) {
    std::string record;
    for (std::size_t index = 0; index < digits.size(); ++index) {
        record += {'0', digits[index]};
        if (index % 5 == 4) record += {'0', filler};
    }
    return record;
}

}  // namespace

std::string_view kind_name(TagKind kind) {
    switch (kind) {
        case TagKind::decimal:
            return "decimal";
        case TagKind::blank:
            return "blank";
        case TagKind::written:
            return "written";
    }
    return "";
}

tagwire::EventTypes PadTag::event_type() const {
    switch (kind) {
        case TagKind::decimal:
            return tagwire::EventTypes::TAG_NRVN2_DECIMAL_FULL;
        case TagKind::blank:
            return tagwire::EventTypes::TAG_NRVN2_BLANK_FULL;
        case TagKind::written:
            return tagwire::EventTypes::TAG_NRVN2_WRITTEN_FULL;
    }
    return tagwire::EventTypes::TAG_NRVN2_WRITTEN_FULL;
}

PadTag decimal_tag(std::string_view uid) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(uid.data(), uid.data() + uid.size(), value);
    const bool canonical = !uid.empty() && all_of(uid, isdigit) && (uid == "0" || uid[0] != '0');
    if (!canonical || error != std::errc{} || end != uid.data() + uid.size() ||
        value > LARGEST_DECIMAL_UID) {
        throw std::invalid_argument(
            "a decimal UID is a number from 0 to 4398046511103 without leading zeros");
    }
    std::string octal(14, '0');
    for (auto digit = octal.rbegin(); digit != octal.rend(); ++digit, value >>= 3)
        *digit = static_cast<char>('0' + (value & 7));
    return {TagKind::decimal, std::string(uid), digit_record("1" + octal, '9')};
}

PadTag blank_tag(std::string_view digits) {
    if (digits.size() != 10 || !all_of(digits, isdigit))
        throw std::invalid_argument("a blank UID is ten decimal digits");
    return {TagKind::blank, std::string(digits), digit_record(digits, '0')};
}

PadTag written_tag(std::string_view record) {
    if (record.size() < 16 || record.size() > 64 || record.size() % 2 != 0 ||
        !all_of(record, isxdigit)) {
        throw std::invalid_argument("a written record is an even number of 16 to 64 hex digits");
    }
    std::string upper(record);
    std::ranges::transform(upper, upper.begin(),
                           [](char c) { return static_cast<char>(std::toupper(c)); });
    return {TagKind::written, "WRITTEN_" + upper.substr(0, 16), upper};
}

}  // namespace sim::tagplate
