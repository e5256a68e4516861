#pragma once
// Fuzz input cut into tagged records, for targets that take a sequence of messages or of
// reads: each record is a tag byte, a length byte and that many bytes (fewer at the end).
#include <cstdint>
#include <string_view>
#include <vector>

namespace fuzz {

struct Record {
    std::uint8_t tag;
    std::string_view bytes;
};

inline std::vector<Record> split_records(std::string_view input) {
    std::vector<Record> records;
    std::size_t at = 0;
    while (at + 2 <= input.size()) {
        const auto tag = static_cast<std::uint8_t>(input[at]);
        const auto length = static_cast<std::uint8_t>(input[at + 1]);
        records.push_back({tag, input.substr(at + 2, length)});
        at += 2 + records.back().bytes.size();
    }
    return records;
}

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

}  // namespace fuzz
