#pragma once
// A Socket.IO namespace: its handlers, its connected sockets (the client registry by
// sid) and broadcasts to all of them.

#include <boost/asio/any_io_executor.hpp>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "sio/drain_signal.hpp"
#include "sio/options.hpp"
#include "sio/socket.hpp"

namespace sio {

// Where a namespace's handlers run: one at a time on the application's serial
// executor, or on the strand of the client's connection (for handlers that touch
// nothing shared).
enum class Dispatch { serial, connection };

class Namespace : public std::enable_shared_from_this<Namespace> {
  public:
    // Throw ConnectionRefused to refuse; the client receives its message.
    using ConnectHandler = std::function<void(const SocketPtr& socket, const Json& auth)>;
    using DisconnectHandler =
        std::function<void(const SocketPtr& socket, const std::string& reason)>;
    // `args` is the array of the event's arguments.
    using EventHandler =
        std::function<void(const SocketPtr& socket, const Json& args, const Ack& ack)>;
    // The answers that came within the time limit, in no particular order.
    using BroadcastAckCallback = std::function<void(std::vector<Json> answers)>;

    Namespace(std::string name, Dispatch dispatch, asio::any_io_executor serial, LogCallback log,
              std::shared_ptr<DrainSignal> drained);

    const std::string& name() const { return name_; }

    // Register handlers before clients connect.
    Namespace& on_connect(ConnectHandler handler);
    Namespace& on_disconnect(DisconnectHandler handler);
    Namespace& on(const std::string& event, EventHandler handler);

    // To every socket of the namespace; the packet is encoded once for all of them.
    void emit(std::string_view event, Json data);
    void emit(std::string_view event);
    void emit_args(std::string_view event, Json args);
    void emit_with_ack(std::string_view event, Json args, BroadcastAckCallback on_answers,
                       std::chrono::milliseconds timeout);

    // Blocks the calling thread (not an I/O thread) until no socket of the namespace has more
    // than `max_bytes` waiting to go out; false when `stop` was requested first. Lets a
    // broadcaster keep pace with its slowest client.
    bool wait_until_drained(std::size_t max_bytes, std::stop_token stop) const;

    SocketPtr socket(const std::string& sid) const;
    std::vector<SocketPtr> sockets() const;
    std::size_t size() const;

    // ---- used by the client connections ----
    void handle_connect(const SocketPtr& socket);
    void handle_disconnect(const SocketPtr& socket, std::string reason);
    void handle_event(const SocketPtr& socket, Json packet_data, Ack ack);
    void handle_ack(const SocketPtr& socket, AckCallback callback, std::optional<Json> args);
    void remove(const Socket& socket);

  private:
    void run(const SocketPtr& socket, std::function<void()> work, std::string what);
    void log(LogLevel level, const std::string& message) const;

    const std::string name_;
    const Dispatch dispatch_;
    asio::any_io_executor serial_;
    LogCallback log_;
    const std::shared_ptr<DrainSignal> drained_;

    mutable std::mutex mutex_;
    ConnectHandler on_connect_;
    DisconnectHandler on_disconnect_;
    std::unordered_map<std::string, EventHandler> handlers_;
    std::map<std::string, SocketPtr> sockets_;
};

// The namespaces of one server, looked up by the client connections.
class NamespaceRegistry {
  public:
    NamespaceRegistry(asio::any_io_executor serial, LogCallback log,
                      std::shared_ptr<DrainSignal> drained);
    Namespace& of(const std::string& name, Dispatch dispatch);
    std::shared_ptr<Namespace> find(const std::string& name) const;
    std::vector<std::shared_ptr<Namespace>> all() const;

  private:
    asio::any_io_executor serial_;
    LogCallback log_;
    std::shared_ptr<DrainSignal> drained_;
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<Namespace>> namespaces_;
};

}  // namespace sio
