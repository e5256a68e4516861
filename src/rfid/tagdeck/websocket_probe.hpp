#pragma once
// Whether a host accepts a WebSocket connection on a port.

#include <chrono>
#include <cstdint>
#include <string>

namespace rfid::tagdeck {

// Opens ws://<host>:<port>/ and closes it again; true when the opening handshake completed.
// `limit` bounds the connecting, the opening handshake and the wait for the closing one.
// `host` is a dotted IPv4 address; anything else is a failure, as is every network error.
bool accepts_websocket(const std::string& host, std::uint16_t port,
                       std::chrono::milliseconds limit);

}  // namespace rfid::tagdeck
