#include "sio/client.hpp"

#include <boost/asio/dispatch.hpp>

#include "sio/errors.hpp"

namespace sio {

void Client::attach(const std::shared_ptr<EngineSession>& session,
                    std::shared_ptr<NamespaceRegistry> namespaces,
                    std::chrono::milliseconds connect_timeout, LogCallback log) {
    auto client = std::make_shared<Client>(session, std::move(namespaces), std::move(log));
    session->set_handlers({[client](EnginePacket message) { client->on_message(message); },
                           [client](const std::string& reason) { client->on_close(reason); }});
    client->connect_timer_.expires_after(connect_timeout);
    client->connect_timer_.async_wait([weak = std::weak_ptr(client)](beast::error_code ec) {
        auto self = weak.lock();
        if (!ec && self && self->sockets_.empty()) self->session_->close("connect timeout");
    });
}

Client::Client(std::shared_ptr<EngineSession> session,
               std::shared_ptr<NamespaceRegistry> namespaces, LogCallback log)
    : session_(std::move(session)),
      namespaces_(std::move(namespaces)),
      log_(std::move(log)),
      connect_timer_(session_->strand()) {}

void Client::on_message(const EnginePacket& message) {
    try {
        auto packet = message.binary ? decoder_.add_binary(message.data())
                                     : decoder_.add_text(message.data());
        if (packet) on_packet(std::move(*packet));
    } catch (const ProtocolError& e) {
        if (log_) log_(LogLevel::debug, "closing connection " + session_->sid() + ": " + e.what());
        session_->close("parse error");
    }
}

void Client::on_packet(Packet packet) {
    switch (packet.type) {
        case PacketType::connect:
            return on_connect(std::move(packet));
        case PacketType::disconnect:
            if (auto socket = find(packet.nsp)) {
                sockets_.erase(packet.nsp);
                socket->detach();
                namespaces_->find(packet.nsp)
                    ->handle_disconnect(socket, "client namespace disconnect");
            }
            return;
        case PacketType::event:
            if (auto socket = find(packet.nsp); socket && socket->connected()) {
                Ack ack = packet.id ? Ack(socket, *packet.id) : Ack();
                namespaces_->find(packet.nsp)
                    ->handle_event(socket, std::move(*packet.data), std::move(ack));
            }
            return;
        case PacketType::ack:
            if (auto socket = find(packet.nsp); socket && packet.id)
                socket->resolve_ack(*packet.id, std::move(packet.data));
            return;
        default:
            return;  // clients send no connect errors; binary forms come out decoded
    }
}

void Client::on_connect(Packet packet) {
    const auto nsp = namespaces_->find(packet.nsp);
    if (!nsp) {
        session_->send(to_messages(
            {PacketType::connect_error, packet.nsp, {}, Json{{"message", "Invalid namespace"}}}));
        return;
    }
    if (sockets_.contains(packet.nsp)) return;
    connect_timer_.cancel();
    auto socket = std::make_shared<Socket>(nsp, session_, weak_from_this(),
                                           packet.data ? std::move(*packet.data) : Json::object());
    sockets_.emplace(packet.nsp, socket);
    nsp->handle_connect(socket);
}

void Client::on_close(const std::string& reason) {
    connect_timer_.cancel();
    for (auto& [name, socket] : std::exchange(sockets_, {})) {
        socket->detach();
        namespaces_->find(name)->handle_disconnect(socket, reason);
    }
}

SocketPtr Client::find(const std::string& nsp) const {
    const auto it = sockets_.find(nsp);
    return it == sockets_.end() ? nullptr : it->second;
}

void Client::forget(const SocketPtr& socket) {
    asio::dispatch(session_->strand(), [self = shared_from_this(), socket] {
        if (self->find(socket->nsp()) == socket) self->sockets_.erase(socket->nsp());
    });
}

void Client::disconnect_socket(const SocketPtr& socket) {
    asio::dispatch(session_->strand(), [self = shared_from_this(), socket] {
        if (self->find(socket->nsp()) != socket) return;
        self->sockets_.erase(socket->nsp());
        self->session_->send(to_messages({PacketType::disconnect, socket->nsp(), {}, {}}));
        socket->detach();
        self->namespaces_->find(socket->nsp())
            ->handle_disconnect(socket, "server namespace disconnect");
    });
}

}  // namespace sio
