#pragma once
// The Socket.IO side of one Engine.IO connection: decodes its packets and routes them
// to the namespaces it joined. Runs on the connection's strand.

#include <map>
#include <memory>
#include <string>

#include "sio/engine_session.hpp"
#include "sio/namespace.hpp"
#include "sio/socket_packet.hpp"

namespace sio {

class Client : public std::enable_shared_from_this<Client> {
  public:
    // Takes over the session's handlers; closes the session if it joins no namespace
    // within the connect timeout.
    static void attach(const std::shared_ptr<EngineSession>& session,
                       std::shared_ptr<NamespaceRegistry> namespaces,
                       std::chrono::milliseconds connect_timeout, LogCallback log);

    Client(std::shared_ptr<EngineSession> session, std::shared_ptr<NamespaceRegistry> namespaces,
           LogCallback log);

    // Safe from any thread.
    void forget(const SocketPtr& socket);
    void disconnect_socket(const SocketPtr& socket);

  private:
    void on_message(const EnginePacket& message);
    void on_packet(Packet packet);
    void on_connect(Packet packet);
    void on_close(const std::string& reason);
    SocketPtr find(const std::string& nsp) const;

    std::shared_ptr<EngineSession> session_;
    std::shared_ptr<NamespaceRegistry> namespaces_;
    LogCallback log_;
    PacketDecoder decoder_;
    std::map<std::string, SocketPtr> sockets_;
    asio::steady_timer connect_timer_;
};

}  // namespace sio
