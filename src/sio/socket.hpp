#pragma once
// One client's connection to one namespace. Every member function is safe from any
// thread; emits are queued in order on the client's connection.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sio/engine_packet.hpp"
#include "sio/json.hpp"
#include "sio/socket_packet.hpp"
#include "sio/websocket_transport.hpp"

namespace sio {

class Client;
class EngineSession;
class InboxWakeups;
class Namespace;

// The client's answer to an emit: its arguments, or nothing when no answer came in
// time or the client went away.
using AckCallback = std::function<void(std::optional<Json> args)>;

class Socket : public std::enable_shared_from_this<Socket> {
  public:
    Socket(std::shared_ptr<Namespace> nsp, std::shared_ptr<EngineSession> session,
           std::weak_ptr<Client> client, Json auth);
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    // This namespace connection's id (not the Engine.IO session's).
    const std::string& sid() const { return sid_; }
    const std::string& nsp() const;
    // The handshake's auth object ({} when the client sent none).
    const Json& auth() const { return auth_; }
    const std::string& remote_address() const;

    // `data` is the one argument of the event.
    void emit(std::string_view event, Json data);
    void emit(std::string_view event);
    // `args` is the array of the event's arguments.
    void emit_args(std::string_view event, Json args);
    // The client answers through its ack callback; `timeout` zero waits until it
    // disconnects.
    void emit_with_ack(std::string_view event, Json args, AckCallback on_answer,
                       std::chrono::milliseconds timeout = std::chrono::seconds(30));

    // Leaves the namespace (the client is told); the Engine.IO connection stays.
    void disconnect();
    // Drops the whole Engine.IO connection with every namespace on it, as a network
    // failure would: the client sees its transport fail and reconnects.
    void drop_connection();
    bool connected() const;
    // Outgoing bytes of the connection not yet taken by the client.
    std::size_t buffered_bytes() const;

    // ---- used by the client connection and the namespace ----
    const Strand& strand() const;
    void send(const std::vector<EnginePacket>& packets);
    void send(const std::vector<EnginePacket>& packets, InboxWakeups& wakeups);
    // Ends the connecting phase: sends the CONNECT answer and what was emitted meanwhile.
    void accept();
    void refuse(const std::string& message);
    // Whether the connect handler accepted the socket (its disconnect handler is due).
    bool accepted() const;
    // The answer to an ack id, or nothing when the time ran out.
    void resolve_ack(std::uint64_t id, std::optional<Json> args);
    // Marks the socket gone and fails the acks still waiting.
    void detach();

  private:
    enum class State { connecting, connected, gone };

    std::shared_ptr<Namespace> nsp_;
    std::shared_ptr<EngineSession> session_;
    std::weak_ptr<Client> client_;
    const std::string sid_;
    const Json auth_;

    mutable std::mutex mutex_;
    State state_ = State::connecting;
    bool accepted_ = false;
    std::vector<std::vector<EnginePacket>> held_;  // emitted while connecting
    std::uint64_t next_ack_id_ = 0;
    std::map<std::uint64_t, std::pair<AckCallback, std::shared_ptr<asio::steady_timer>>>
        pending_acks_;
};

using SocketPtr = std::shared_ptr<Socket>;

// Answers a client's event that asked for an acknowledgement; safe from any thread.
// Only the first answer is sent; an event that asked for none ignores it.
class Ack {
  public:
    Ack() = default;
    Ack(std::weak_ptr<Socket> socket, std::uint64_t id);

    bool requested() const { return state_ != nullptr; }
    // `args` is the array of the answer's arguments.
    void operator()(Json args = Json::array()) const;

  private:
    struct State {
        std::weak_ptr<Socket> socket;
        std::uint64_t id;
        std::atomic<bool> sent{false};
    };
    std::shared_ptr<State> state_;
};

// Engine.IO messages of one encoded Socket.IO packet.
std::vector<EnginePacket> to_messages(Packet packet);
// Those of an event with its argument array.
std::vector<EnginePacket> event_messages(const std::string& nsp, std::string_view event, Json args,
                                         std::optional<std::uint64_t> id);

}  // namespace sio
