#pragma once
// One Engine.IO connection: its transport (long-polling, WebSocket, or polling upgraded
// to WebSocket), the packets waiting for the client, and the heartbeat. Its state lives
// on its strand; the public functions are safe from any thread.

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sio/drain_signal.hpp"
#include "sio/engine_packet.hpp"
#include "sio/options.hpp"
#include "sio/websocket_transport.hpp"
#include "web/server.hpp"

namespace sio {

class EngineSession;

// The strand turns that sends from one thread made due, started when it goes out of scope
// with one post per I/O context (which then runs each session's turn there) instead of one
// cross-thread post per session.
class InboxWakeups {
  public:
    InboxWakeups() = default;
    InboxWakeups(const InboxWakeups&) = delete;
    InboxWakeups& operator=(const InboxWakeups&) = delete;
    ~InboxWakeups();

    void add(std::shared_ptr<EngineSession> session);

  private:
    struct OnContext {
        asio::any_io_executor executor;
        std::vector<std::shared_ptr<EngineSession>> sessions;
    };
    std::vector<OnContext> contexts_;
};

class EngineSession : public std::enable_shared_from_this<EngineSession> {
  public:
    struct Handlers {
        std::function<void(EnginePacket message)> on_message;
        std::function<void(const std::string& reason)> on_close;
    };

    // `drained` hears of every shrink of the outgoing backlog.
    EngineSession(Strand strand, std::shared_ptr<const Options> options, std::string sid,
                  std::string remote_address, std::shared_ptr<DrainSignal> drained);

    const std::string& sid() const { return sid_; }
    const std::string& remote_address() const { return remote_address_; }
    const Strand& strand() const { return strand_; }

    // Set before the session opens. `on_finished` tells the owner the session ended.
    void set_handlers(Handlers handlers) { handlers_ = std::move(handlers); }
    void set_on_finished(std::function<void()> on_finished) {
        on_finished_ = std::move(on_finished);
    }

    // Queues message packets in order. False when the session is closed, or when they
    // would take it over its outgoing bound, which closes it.
    bool send(const std::vector<EnginePacket>& messages);
    // The same, leaving the strand turn that takes them to `wakeups`.
    bool send(const std::vector<EnginePacket>& messages, InboxWakeups& wakeups);
    // Closes with a close packet or a WebSocket close handshake.
    void close(std::string reason = "forced close");
    // Cuts the connection as a network failure would, so that clients reconnect.
    void drop(std::string reason = "transport dropped");
    std::size_t buffered_bytes() const { return buffered_.load(std::memory_order_relaxed); }

    // Requests routed here by the server.
    void open_polling(std::shared_ptr<web::Exchange> handshake);
    void open_websocket(std::shared_ptr<WebSocketTransport> websocket);
    void handle_poll(std::shared_ptr<web::Exchange> exchange);
    void handle_data(std::shared_ptr<web::Exchange> exchange);
    void handle_probe(std::shared_ptr<WebSocketTransport> websocket);

  private:
    friend class InboxWakeups;
    using Clock = std::chrono::steady_clock;
    enum class Transport { polling, websocket };

    EnginePacket open_packet(bool can_upgrade) const;
    bool heartbeat_alive();
    void schedule_ping();
    void ping();
    void arm_heartbeat(Clock::time_point when, void (EngineSession::*action)());
    void on_heartbeat_deadline();
    void resume_heartbeat_after_upgrade();

    bool accepts_polling(web::Exchange& exchange);
    void adopt_websocket(std::shared_ptr<WebSocketTransport> websocket);
    WebSocketTransport::Handlers websocket_handlers();
    void take_inbox();
    void push(EnginePacket packet);
    void push_counted(EnginePacket packet);
    void shrink_backlog(std::size_t bytes);
    void schedule_poll_answer();
    void answer_poll();
    // Answers the pending GET, if any, with that one packet alone.
    void answer_pending_poll_with(EngineType type);
    void on_client_packet(EnginePacket packet);
    void on_websocket_frame(std::string data, bool text);
    void on_probe_frame(std::string data, bool text);
    void complete_upgrade();
    void abort_upgrade();
    void do_close(const std::string& reason, bool graceful);
    void log(LogLevel level, const std::string& message) const;

    Strand strand_;
    const std::shared_ptr<const Options> options_;
    const std::string sid_;
    const std::string remote_address_;
    const std::shared_ptr<DrainSignal> drained_;
    Handlers handlers_;
    std::function<void()> on_finished_;

    Transport transport_ = Transport::polling;
    std::deque<EnginePacket> queue_;  // polling only: packets waiting for a GET
    std::shared_ptr<web::Exchange> pending_poll_;
    bool poll_answer_scheduled_ = false;
    std::shared_ptr<WebSocketTransport> websocket_;
    std::shared_ptr<WebSocketTransport> probe_;
    bool probed_ = false;
    asio::steady_timer upgrade_timer_;

    asio::steady_timer heartbeat_timer_;
    std::uint64_t heartbeat_generation_ = 0;
    bool awaiting_pong_ = false;
    Clock::time_point pong_deadline_;

    std::mutex inbox_mutex_;
    std::vector<EnginePacket> inbox_;
    bool inbox_scheduled_ = false;

    bool closed_ = false;
    std::atomic<bool> closing_{false};
    std::atomic<std::size_t> buffered_{0};
};

}  // namespace sio
