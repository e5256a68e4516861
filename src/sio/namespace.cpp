#include "sio/namespace.hpp"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <stdexcept>

#include "sio/engine_session.hpp"
#include "sio/errors.hpp"

namespace sio {

Namespace::Namespace(std::string name, Dispatch dispatch, asio::any_io_executor serial,
                     LogCallback log, std::shared_ptr<DrainSignal> drained)
    : name_(std::move(name)),
      dispatch_(dispatch),
      serial_(std::move(serial)),
      log_(std::move(log)),
      drained_(std::move(drained)) {}

Namespace& Namespace::on_connect(ConnectHandler handler) {
    const std::lock_guard lock(mutex_);
    on_connect_ = std::move(handler);
    return *this;
}

Namespace& Namespace::on_disconnect(DisconnectHandler handler) {
    const std::lock_guard lock(mutex_);
    on_disconnect_ = std::move(handler);
    return *this;
}

Namespace& Namespace::on(const std::string& event, EventHandler handler) {
    const std::lock_guard lock(mutex_);
    handlers_[event] = std::move(handler);
    return *this;
}

// ---- broadcasts ----------------------------------------------------------------------

void Namespace::emit(std::string_view event, Json data) {
    emit_args(event, Json::array({std::move(data)}));
}
void Namespace::emit(std::string_view event) { emit_args(event, Json::array()); }

void Namespace::emit_args(std::string_view event, Json args) {
    const auto messages = event_messages(name_, event, std::move(args), std::nullopt);
    InboxWakeups wakeups;
    for (const auto& socket : sockets()) socket->send(messages, wakeups);
}

void Namespace::emit_with_ack(std::string_view event, Json args, BroadcastAckCallback on_answers,
                              std::chrono::milliseconds timeout) {
    const auto targets = sockets();
    if (targets.empty()) {
        asio::post(serial_, [on_answers = std::move(on_answers)] { on_answers({}); });
        return;
    }
    struct Gathering {
        std::mutex mutex;
        std::vector<Json> answers;
        std::size_t outstanding;
        BroadcastAckCallback on_answers;
    };
    auto gathering = std::make_shared<Gathering>();
    gathering->outstanding = targets.size();
    gathering->on_answers = std::move(on_answers);
    for (const auto& socket : targets) {
        socket->emit_with_ack(
            event, args,
            [gathering](std::optional<Json> answer) {
                std::unique_lock lock(gathering->mutex);
                if (answer) gathering->answers.push_back(std::move(*answer));
                if (--gathering->outstanding > 0) return;
                auto answers = std::move(gathering->answers);
                lock.unlock();
                gathering->on_answers(std::move(answers));
            },
            timeout);
    }
}

bool Namespace::wait_until_drained(std::size_t max_bytes, std::stop_token stop) const {
    return drained_->wait(max_bytes, std::move(stop), [&] {
        const std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(std::count_if(
            sockets_.begin(), sockets_.end(),
            [&](const auto& entry) { return entry.second->buffered_bytes() > max_bytes; }));
    });
}

// ---- registry ------------------------------------------------------------------------

SocketPtr Namespace::socket(const std::string& sid) const {
    const std::lock_guard lock(mutex_);
    const auto it = sockets_.find(sid);
    return it == sockets_.end() ? nullptr : it->second;
}

std::vector<SocketPtr> Namespace::sockets() const {
    const std::lock_guard lock(mutex_);
    std::vector<SocketPtr> out;
    out.reserve(sockets_.size());
    for (const auto& [sid, socket] : sockets_) out.push_back(socket);
    return out;
}

std::size_t Namespace::size() const {
    const std::lock_guard lock(mutex_);
    return sockets_.size();
}

void Namespace::remove(const Socket& socket) {
    const std::lock_guard lock(mutex_);
    sockets_.erase(socket.sid());
}

// ---- handlers ------------------------------------------------------------------------

void Namespace::handle_connect(const SocketPtr& socket) {
    ConnectHandler handler;
    {
        const std::lock_guard lock(mutex_);
        sockets_.emplace(socket->sid(), socket);
        handler = on_connect_;
    }
    run(
        socket,
        [self = shared_from_this(), socket, handler = std::move(handler)] {
            try {
                if (handler) handler(socket, socket->auth());
            } catch (const ConnectionRefused& e) {
                self->remove(*socket);
                return socket->refuse(e.what());
            } catch (const std::exception& e) {
                self->log(LogLevel::error,
                          "connect handler of " + self->name_ + " failed: " + e.what());
                self->remove(*socket);
                return socket->refuse(e.what());
            }
            socket->accept();
        },
        "connect");
}

void Namespace::handle_disconnect(const SocketPtr& socket, std::string reason) {
    remove(*socket);
    DisconnectHandler handler;
    {
        const std::lock_guard lock(mutex_);
        handler = on_disconnect_;
    }
    if (!handler) return;
    // Runs after the connect handler, so `accepted` is known by then.
    run(
        socket,
        [socket, handler = std::move(handler), reason = std::move(reason)] {
            if (socket->accepted()) handler(socket, reason);
        },
        "disconnect");
}

void Namespace::handle_event(const SocketPtr& socket, Json packet_data, Ack ack) {
    const auto& name_value = packet_data.front();
    const auto event =
        name_value.is_string() ? name_value.get<std::string>() : to_json_text(name_value);
    EventHandler handler;
    {
        const std::lock_guard lock(mutex_);
        if (const auto it = handlers_.find(event); it != handlers_.end()) handler = it->second;
    }
    if (!handler) return log(LogLevel::debug, "no handler for event '" + event + "' on " + name_);
    packet_data.erase(packet_data.begin());
    run(
        socket,
        [socket, handler = std::move(handler), args = std::move(packet_data),
         ack = std::move(ack)] { handler(socket, args, ack); },
        "event '" + event + "'");
}

void Namespace::handle_ack(const SocketPtr& socket, AckCallback callback,
                           std::optional<Json> args) {
    if (!callback) return;
    run(
        socket, [callback = std::move(callback), args = std::move(args)] { callback(args); },
        "ack callback");
}

void Namespace::run(const SocketPtr& socket, std::function<void()> work, std::string what) {
    auto guarded = [self = shared_from_this(), work = std::move(work), what = std::move(what)] {
        try {
            work();
        } catch (const std::exception& e) {
            self->log(LogLevel::error,
                      what + " handler of " + self->name_ + " failed: " + e.what());
        }
    };
    if (dispatch_ == Dispatch::serial) {
        asio::post(serial_, std::move(guarded));
    } else {
        asio::post(socket->strand(), std::move(guarded));
    }
}

void Namespace::log(LogLevel level, const std::string& message) const {
    if (log_) log_(level, message);
}

// ---- registry of namespaces ------------------------------------------------------------

NamespaceRegistry::NamespaceRegistry(asio::any_io_executor serial, LogCallback log,
                                     std::shared_ptr<DrainSignal> drained)
    : serial_(std::move(serial)), log_(std::move(log)), drained_(std::move(drained)) {}

Namespace& NamespaceRegistry::of(const std::string& name, Dispatch dispatch) {
    if (name.empty() || name.front() != '/')
        throw std::invalid_argument("namespace must start with '/': " + name);
    const std::lock_guard lock(mutex_);
    auto& entry = namespaces_[name];
    if (!entry) entry = std::make_shared<Namespace>(name, dispatch, serial_, log_, drained_);
    return *entry;
}

std::shared_ptr<Namespace> NamespaceRegistry::find(const std::string& name) const {
    const std::lock_guard lock(mutex_);
    const auto it = namespaces_.find(name);
    return it == namespaces_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<Namespace>> NamespaceRegistry::all() const {
    const std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<Namespace>> out;
    for (const auto& [name, ns] : namespaces_) out.push_back(ns);
    return out;
}

}  // namespace sio
