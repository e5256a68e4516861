#include "sio/socket.hpp"

#include <boost/asio/post.hpp>
#include <stdexcept>

#include "sio/client.hpp"
#include "sio/engine_session.hpp"
#include "sio/namespace.hpp"
#include "sio/random_id.hpp"

namespace sio {
namespace {

Json event_array(std::string_view event, Json args) {
    if (!args.is_array()) throw std::invalid_argument("event arguments must be an array");
    Json array = Json::array({event});
    for (auto& arg : args) array.push_back(std::move(arg));
    return array;
}

}  // namespace

std::vector<EnginePacket> to_messages(Packet packet) {
    auto encoded = encode_packet(std::move(packet));
    std::vector<EnginePacket> messages;
    messages.reserve(1 + encoded.attachments.size());
    messages.push_back(EnginePacket::text(EngineType::message, std::move(encoded.text)));
    for (auto& attachment : encoded.attachments)
        messages.push_back(EnginePacket::bytes(std::move(attachment)));
    return messages;
}

std::vector<EnginePacket> event_messages(const std::string& nsp, std::string_view event, Json args,
                                         std::optional<std::uint64_t> id) {
    return to_messages({PacketType::event, nsp, id, event_array(event, std::move(args))});
}

Socket::Socket(std::shared_ptr<Namespace> nsp, std::shared_ptr<EngineSession> session,
               std::weak_ptr<Client> client, Json auth)
    : nsp_(std::move(nsp)),
      session_(std::move(session)),
      client_(std::move(client)),
      sid_(random_id()),
      auth_(std::move(auth)) {}

const std::string& Socket::nsp() const { return nsp_->name(); }
const std::string& Socket::remote_address() const { return session_->remote_address(); }
const Strand& Socket::strand() const { return session_->strand(); }
std::size_t Socket::buffered_bytes() const { return session_->buffered_bytes(); }

bool Socket::connected() const {
    const std::lock_guard lock(mutex_);
    return state_ == State::connected;
}

bool Socket::accepted() const {
    const std::lock_guard lock(mutex_);
    return accepted_;
}

void Socket::emit(std::string_view event, Json data) {
    emit_args(event, Json::array({std::move(data)}));
}
void Socket::emit(std::string_view event) { emit_args(event, Json::array()); }

void Socket::emit_args(std::string_view event, Json args) {
    send(event_messages(nsp(), event, std::move(args), std::nullopt));
}

void Socket::emit_with_ack(std::string_view event, Json args, AckCallback on_answer,
                           std::chrono::milliseconds timeout) {
    const std::lock_guard lock(mutex_);
    if (state_ == State::gone) {
        nsp_->handle_ack(shared_from_this(), std::move(on_answer), std::nullopt);
        return;
    }
    const auto id = next_ack_id_++;
    std::shared_ptr<asio::steady_timer> timer;
    if (timeout.count() > 0) {
        timer = std::make_shared<asio::steady_timer>(session_->strand(), timeout);
        timer->async_wait([weak = weak_from_this(), id](beast::error_code ec) {
            if (ec) return;
            if (auto self = weak.lock()) self->resolve_ack(id, std::nullopt);
        });
    }
    pending_acks_.emplace(id, std::pair{std::move(on_answer), std::move(timer)});
    auto messages = event_messages(nsp(), event, std::move(args), id);
    if (state_ == State::connecting) {
        held_.push_back(std::move(messages));
    } else {
        session_->send(std::move(messages));
    }
}

void Socket::resolve_ack(std::uint64_t id, std::optional<Json> args) {
    std::unique_lock lock(mutex_);
    const auto it = pending_acks_.find(id);
    if (it == pending_acks_.end()) return;
    auto [callback, timer] = std::move(it->second);
    pending_acks_.erase(it);
    lock.unlock();
    if (timer) timer->cancel();
    nsp_->handle_ack(shared_from_this(), std::move(callback), std::move(args));
}

void Socket::send(const std::vector<EnginePacket>& packets) {
    InboxWakeups wakeups;
    send(packets, wakeups);
}

void Socket::send(const std::vector<EnginePacket>& packets, InboxWakeups& wakeups) {
    const std::lock_guard lock(mutex_);
    if (state_ == State::connecting) {
        held_.push_back(packets);
    } else if (state_ == State::connected) {
        session_->send(packets, wakeups);
    }
}

void Socket::accept() {
    const std::lock_guard lock(mutex_);
    accepted_ = true;
    if (state_ != State::connecting) return;
    state_ = State::connected;
    InboxWakeups wakeups;
    session_->send(to_messages({PacketType::connect, nsp(), {}, Json{{"sid", sid_}}}), wakeups);
    for (const auto& packets : held_) session_->send(packets, wakeups);
    held_.clear();
}

void Socket::refuse(const std::string& message) {
    {
        const std::lock_guard lock(mutex_);
        state_ = State::gone;
        held_.clear();
    }
    session_->send(to_messages({PacketType::connect_error, nsp(), {}, Json{{"message", message}}}));
    if (auto client = client_.lock()) client->forget(shared_from_this());
}

void Socket::detach() {
    decltype(pending_acks_) pending;
    {
        const std::lock_guard lock(mutex_);
        state_ = State::gone;
        held_.clear();
        pending.swap(pending_acks_);
    }
    for (auto& [id, entry] : pending) {
        if (entry.second) entry.second->cancel();
        nsp_->handle_ack(shared_from_this(), std::move(entry.first), std::nullopt);
    }
}

void Socket::disconnect() {
    if (auto client = client_.lock()) client->disconnect_socket(shared_from_this());
}

void Socket::drop_connection() { session_->drop(); }

Ack::Ack(std::weak_ptr<Socket> socket, std::uint64_t id) : state_(std::make_shared<State>()) {
    state_->socket = std::move(socket);
    state_->id = id;
}

void Ack::operator()(Json args) const {
    if (!state_ || state_->sent.exchange(true)) return;
    if (!args.is_array()) throw std::invalid_argument("ack arguments must be an array");
    if (auto socket = state_->socket.lock()) {
        socket->send(to_messages({PacketType::ack, socket->nsp(), state_->id, std::move(args)}));
    }
}

}  // namespace sio
