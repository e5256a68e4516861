#pragma once
// Tags on the simulated Tagplate pad: the records the reader reports for them, built so that
// the host's decoding gives back the tag's UID.
//
// Decimal and blank records are pairs of hex characters whose second characters are the
// digits, a filler digit after every five: a decimal UID is written as "1" and its 14 octal
// digits, a blank UID as its ten digits. A written tag is its own hex record, its UID
// "WRITTEN_" and the record's first 16 characters.

#include <string>
#include <string_view>

#include "sim/tagplate_wire.hpp"

namespace sim::tagplate {

enum class TagKind { decimal, blank, written };

// "decimal", "blank", "written".
std::string_view kind_name(TagKind kind);

struct PadTag {
    TagKind kind;
    std::string uid;     // what the host decodes from the record
    std::string record;  // upper-case hex, as the tag event carries it

    tagwire::EventTypes event_type() const;
    bool operator==(const PadTag&) const = default;
};

// Each throws std::invalid_argument saying what the text must be.
// A decimal number without leading zeros, at most 4398046511103 (14 octal digits).
PadTag decimal_tag(std::string_view uid);
// Ten decimal digits.
PadTag blank_tag(std::string_view digits);
// Hex digits, an even number from 16 to 64; either case.
PadTag written_tag(std::string_view record);

}  // namespace sim::tagplate
