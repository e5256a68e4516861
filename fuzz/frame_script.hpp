#pragma once
// WebSocket frames as a client sends them, written compactly enough for a fuzzer to mutate.
// Each frame of the script is
//   header   the frame's first byte as sent: FIN, RSV1-3, opcode
//   form     bits 0-1 how the length is written: 1 in 16 bits, 2 in 64 bits (also when
//            shorter forms would do), else the shortest form; bit 2 leaves the frame
//            unmasked; bit 3 ends a write to the socket after the frame; bit 4 repeats the
//            payload 32 times
//   length   the payload's length, 0 to 255
//   payload  that many bytes (fewer at the end of the script)
// The client masks each frame with a fixed key.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

inline void append_length(std::string& frame, std::uint64_t length, int form, bool masked) {
    const char mask_bit = masked ? char(0x80) : char(0);
    if (form == 2 || (form != 1 && length > 0xffff)) {
        frame += char(mask_bit | 127);
        for (int shift = 56; shift >= 0; shift -= 8) frame += char(length >> shift);
    } else if (form == 1 || length > 125) {
        frame += char(mask_bit | 126);
        frame += char(length >> 8);
        frame += char(length);
    } else {
        frame += char(mask_bit | char(length));
    }
}

// The script's frames grouped into the writes that carry them.
inline std::vector<std::string> frame_script_writes(std::string_view script) {
    static constexpr std::uint8_t key[4] = {0x37, 0xfa, 0x21, 0x3d};
    std::vector<std::string> writes(1);
    std::size_t at = 0;
    while (at + 3 <= script.size()) {
        const auto header = script[at];
        const auto form = static_cast<std::uint8_t>(script[at + 1]);
        const std::size_t declared = static_cast<std::uint8_t>(script[at + 2]);
        at += 3;
        auto payload = std::string(script.substr(at, declared));
        at += payload.size();
        if (form & 0x10) {
            std::string repeated;
            for (int i = 0; i < 32; ++i) repeated += payload;
            payload = std::move(repeated);
        }
        const bool masked = !(form & 0x04);
        auto& frame = writes.back();
        frame += header;
        append_length(frame, payload.size(), form & 0x03, masked);
        if (masked) {
            frame.append(reinterpret_cast<const char*>(key), 4);
            for (std::size_t i = 0; i < payload.size(); ++i) payload[i] ^= char(key[i % 4]);
        }
        frame += payload;
        if (form & 0x08) writes.emplace_back();
    }
    if (writes.back().empty()) writes.pop_back();
    return writes;
}

}  // namespace fuzz
