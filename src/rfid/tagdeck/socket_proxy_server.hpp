#pragma once
// The local WebSocket relay to the Tagdeck board: every browser connection on the loopback
// address gets a connection of its own to the board, and messages pass both ways unchanged.

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "nvhw/logger.hpp"

namespace rfid::tagdeck {

struct RelaySettings {
    std::string bind_host = "127.0.0.1";
    std::uint16_t bind_port = 8081;
    std::uint16_t upstream_port = 8081;
    // Limit on reaching the board: connecting and its opening handshake.
    std::chrono::milliseconds board_handshake_timeout{5000};
    // A connection silent this long is pinged at half of it and dropped when still silent.
    std::chrono::milliseconds idle_timeout{30000};
    // Largest message relayed in either direction.
    std::size_t message_limit = 1 << 20;
    // Whether a page of this origin may open a link (a browser names its page's origin in
    // every WebSocket handshake); unset admits every origin. Refused handshakes are answered
    // 403. One without an Origin header does not come from a page and is admitted.
    std::function<bool(std::string_view origin)> allows_origin;
};

class SocketProxyServer {
  public:
    SocketProxyServer(std::optional<std::string> resolved_target_ip,
                      std::shared_ptr<const nvhw::LoggerBase> logger, RelaySettings settings = {});
    ~SocketProxyServer();
    SocketProxyServer(const SocketProxyServer&) = delete;
    SocketProxyServer& operator=(const SocketProxyServer&) = delete;

    // Starts the relay thread unless it runs; the listener opens on that thread.
    void start();
    // Closes the listener and every open link, and waits up to 2 s for the thread. Repeatable.
    void stop();
    // True while the relay thread runs.
    bool running() const;

    // The board address the LAN search found.
    std::optional<std::string> resolved_target_ip() const;
    void set_resolved_target_ip(std::optional<std::string> address);
    // The board address the user gave; new links prefer it.
    std::optional<std::string> user_defined_ip() const;
    void set_user_defined_ip(std::optional<std::string> address);

    const RelaySettings& settings() const { return settings_; }

  private:
    class Loop;

    bool thread_alive() const;
    void join_thread();

    const std::shared_ptr<const nvhw::LoggerBase> logger_;
    const RelaySettings settings_;
    mutable std::mutex addresses_mutex_;
    std::optional<std::string> resolved_target_ip_;
    std::optional<std::string> user_defined_ip_;

    mutable std::mutex lifecycle_mutex_;
    std::shared_ptr<Loop> loop_;
    std::thread thread_;
    std::shared_future<void> thread_ended_;
};

}  // namespace rfid::tagdeck
