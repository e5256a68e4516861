#pragma once
// A stand-in for the Tagdeck board's WebSocket endpoint: it echoes every message as it came
// (text as text, bytes as bytes) and sends a tag message of its own, text and binary, at
// every tick.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace sim {

struct TagBoardSettings {
    std::string address = "127.0.0.2";
    // 0 takes a free port.
    std::uint16_t port = 8081;
    std::chrono::milliseconds tick{500};
};

class TagBoard {
  public:
    // Listens at once, on a thread of its own; throws when the address cannot be bound.
    explicit TagBoard(TagBoardSettings settings = {});
    ~TagBoard();
    TagBoard(const TagBoard&) = delete;
    TagBoard& operator=(const TagBoard&) = delete;

    std::uint16_t port() const { return port_; }
    const std::string& address() const { return address_; }
    // Switched off, the board closes every connection and its port refuses new ones; switched
    // on again it listens on the same port. Returns once done.
    void set_on(bool on);
    bool on() const { return on_; }
    bool slow_handshake() const { return slow_handshake_; }
    // While set, new connections are accepted but their opening handshake is never answered.
    void set_slow_handshake(bool slow) { slow_handshake_ = slow; }
    // Connections whose handshake completed and that are still open.
    int open_connections() const { return open_connections_; }
    // TCP connections accepted so far.
    int accepted_connections() const { return accepted_connections_; }

    // The tag message sent at every tick, as text; the binary one carries the same bytes.
    static constexpr std::string_view tag_message = R"({"event":"tag","uid":"E004015012345678"})";

  private:
    class Impl;
    std::shared_ptr<Impl> impl_;
    std::string address_;
    std::uint16_t port_ = 0;
    std::atomic<bool> on_ = true;
    std::atomic<bool> slow_handshake_ = false;
    std::atomic<int> open_connections_ = 0;
    std::atomic<int> accepted_connections_ = 0;
    std::thread thread_;
};

}  // namespace sim
