#pragma once
// What the Tagplate reader and the host say to each other: framing bytes, message prefixes,
// command codes and the event and scan-state codes the reader reports.

#include <cstdint>
#include <string_view>

namespace tagwire {

inline constexpr char MESSAGE_START = '\n';
inline constexpr char MESSAGE_END = '\r';
inline constexpr std::string_view TUNNEL_PREFIX = "TUNNEL|";
inline constexpr std::string_view ASYNC_EVENT_PREFIX = "ASYNCEVENT|";

// 16-bit command codes, written as 4 hex digits; CLEAR_TAG_LIST is the one-byte code that
// travels inside BACKDOOR.
enum class Commands : std::uint16_t {
    BACKDOOR = 0x4244,
    REQUEST_SCAN = 0x5243,
    CLEAR_TAG_LIST = 0x10,
};

// Bits of the scan mode byte of REQUEST_SCAN (not to be confused with the command code above).
enum class ScanModeFlags : std::uint8_t {
    CLEAR_TAG_LIST = 1,
    USE_ALL_AXIS = 2,
    UNLOCK_ALL_TAG_ALL_AXIS = 4,
    USE_KR = 8,
};

// All four flags: the only scan mode the driver sends.
inline constexpr std::uint8_t DEFAULT_SCAN_MODE = 0x0F;

// The first byte of an event's data.
enum class EventTypes : std::uint8_t {
    SCAN_STATE_CHANGED = 0x3C,
    TAG_NRVN2_BLANK_FULL = 0x51,
    TAG_NRVN2_WRITTEN_FULL = 0x52,
    TAG_NRVN2_DECIMAL_FULL = 0x53,
};

// The byte after SCAN_STATE_CHANGED.
enum class ScanStates : std::uint8_t {
    STARTED = 0,
    COMPLETED = 1,
    CANCELLED_BY_USER = 2,
    CANCELLED_BY_DOOR = 3,
    FAILED_UNEXPECTED_ERROR = 4,
};

}  // namespace tagwire
