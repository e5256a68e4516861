#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "web/responses.hpp"

namespace sio {

enum class LogLevel { debug, info, warning, error };
using LogCallback = std::function<void(LogLevel, std::string_view)>;

struct Options {
    std::chrono::milliseconds ping_interval{25000};
    std::chrono::milliseconds ping_timeout{20000};
    // How long a WebSocket probe may take to complete the upgrade.
    std::chrono::milliseconds upgrade_timeout{10000};
    // How long a new connection may stay without joining any namespace.
    std::chrono::milliseconds connect_timeout{45000};
    // Largest message or polling body a client may send.
    std::size_t max_payload = 1'000'000;
    // Outgoing bytes one connection may hold before it is closed as too slow.
    std::size_t max_buffered_bytes = 16 * 1024 * 1024;
    // Decides on every request and WebSocket upgrade of a client, before it reaches a
    // session: one it refuses is answered 403 (Forbidden), so a handshake it refuses opens
    // no connection. Unset admits every request.
    std::function<bool(const web::Request&)> allow_request;
    // Name of the cookie the handshake sets to the session id; empty sets none.
    std::string cookie = "session";
    // Connection problems (closed as too slow, failing handlers) and lifecycle notes.
    LogCallback log;
};

}  // namespace sio
