#include "sio/engine_session.hpp"

#include <algorithm>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>

#include "sio/engine_errors.hpp"
#include "sio/errors.hpp"
#include "sio/json.hpp"

namespace sio {
namespace {

// The Python client refuses polling bodies with more packets than this.
constexpr std::size_t max_packets_per_poll = 16;

web::Response poll_answer(std::span<const EnginePacket> packets) {
    return web::text_response(web::http::status::ok, encode_payload(packets),
                              "text/plain; charset=UTF-8");
}

}  // namespace

EngineSession::EngineSession(Strand strand, std::shared_ptr<const Options> options, std::string sid,
                             std::string remote_address, std::shared_ptr<DrainSignal> drained)
    : strand_(std::move(strand)),
      options_(std::move(options)),
      sid_(std::move(sid)),
      remote_address_(std::move(remote_address)),
      drained_(std::move(drained)),
      upgrade_timer_(strand_),
      heartbeat_timer_(strand_) {}

// ---- sending -------------------------------------------------------------------------

InboxWakeups::~InboxWakeups() {
    for (auto& [executor, sessions] : contexts_) {
        asio::post(executor, [sessions = std::move(sessions)] {
            for (const auto& session : sessions)
                asio::dispatch(session->strand_, [session] { session->take_inbox(); });
        });
    }
}

void InboxWakeups::add(std::shared_ptr<EngineSession> session) {
    const auto& executor = session->strand_.get_inner_executor();
    const auto it = std::find_if(contexts_.begin(), contexts_.end(),
                                 [&](const OnContext& c) { return c.executor == executor; });
    if (it != contexts_.end()) return it->sessions.push_back(std::move(session));
    contexts_.push_back({executor, {std::move(session)}});
}

bool EngineSession::send(const std::vector<EnginePacket>& messages) {
    InboxWakeups wakeups;
    return send(messages, wakeups);
}

bool EngineSession::send(const std::vector<EnginePacket>& messages, InboxWakeups& wakeups) {
    if (closing_.load()) return false;
    std::size_t total = 0;
    for (const auto& m : messages) total += m.size();
    if (buffered_.fetch_add(total) + total > options_->max_buffered_bytes) {
        buffered_.fetch_sub(total);
        if (!closing_.exchange(true)) {
            asio::post(strand_, [self = shared_from_this()] {
                self->log(LogLevel::warning,
                          "closing connection " + self->sid_ + " from " + self->remote_address_ +
                              ": client is not reading, more than " +
                              std::to_string(self->options_->max_buffered_bytes) +
                              " bytes waiting");
                self->do_close("slow client", false);
            });
        }
        return false;
    }
    // Sends from other threads gather in the inbox; one strand turn takes all of them.
    const std::lock_guard lock(inbox_mutex_);
    inbox_.insert(inbox_.end(), messages.begin(), messages.end());
    if (!inbox_scheduled_) {
        inbox_scheduled_ = true;
        wakeups.add(shared_from_this());
    }
    return true;
}

void EngineSession::take_inbox() {
    std::vector<EnginePacket> packets;
    {
        const std::lock_guard lock(inbox_mutex_);
        packets.swap(inbox_);
        inbox_scheduled_ = false;
    }
    if (closed_) return;
    if (transport_ == Transport::websocket) return websocket_->write(packets);
    for (auto& packet : packets) push(std::move(packet));
}

void EngineSession::push_counted(EnginePacket packet) {
    buffered_.fetch_add(packet.size());
    push(std::move(packet));
}

void EngineSession::shrink_backlog(std::size_t bytes) {
    const auto before = buffered_.fetch_sub(bytes);
    drained_->shrank(before, before - bytes);
}

void EngineSession::push(EnginePacket packet) {
    if (transport_ == Transport::websocket) {
        websocket_->write(std::move(packet));
        return;
    }
    queue_.push_back(std::move(packet));
    schedule_poll_answer();
}

// Answering on the next strand turn lets packets sent in one burst share a body.
void EngineSession::schedule_poll_answer() {
    if (!pending_poll_ || poll_answer_scheduled_) return;
    poll_answer_scheduled_ = true;
    asio::post(strand_, [self = shared_from_this()] {
        self->poll_answer_scheduled_ = false;
        if (self->pending_poll_ && !self->queue_.empty()) self->answer_poll();
    });
}

// Answers the pending GET with what is queued, or with a noop when nothing is.
void EngineSession::answer_poll() {
    std::vector<EnginePacket> batch;
    std::size_t taken = 0;
    while (!queue_.empty() && batch.size() < max_packets_per_poll) {
        taken += queue_.front().size();
        batch.push_back(std::move(queue_.front()));
        queue_.pop_front();
    }
    if (taken > 0) shrink_backlog(taken);
    if (batch.empty()) batch.push_back(EnginePacket::text(EngineType::noop));
    std::exchange(pending_poll_, nullptr)->respond(poll_answer(batch));
}

void EngineSession::answer_pending_poll_with(EngineType type) {
    if (!pending_poll_) return;
    const auto packet = EnginePacket::text(type);
    std::exchange(pending_poll_, nullptr)->respond(poll_answer({&packet, 1}));
}

// ---- opening -------------------------------------------------------------------------

EnginePacket EngineSession::open_packet(bool can_upgrade) const {
    const Json open = {{"sid", sid_},
                       {"upgrades", can_upgrade ? Json::array({"websocket"}) : Json::array()},
                       {"pingInterval", options_->ping_interval.count()},
                       {"pingTimeout", options_->ping_timeout.count()},
                       {"maxPayload", options_->max_payload}};
    return EnginePacket::text(EngineType::open, to_json_text(open));
}

void EngineSession::open_polling(std::shared_ptr<web::Exchange> handshake) {
    asio::dispatch(strand_, [self = shared_from_this(), handshake = std::move(handshake)] {
        const auto packet = self->open_packet(true);
        auto response = poll_answer({&packet, 1});
        if (!self->options_->cookie.empty()) {
            response.set(web::http::field::set_cookie, self->options_->cookie + "=" + self->sid_ +
                                                           "; Path=/; SameSite=Lax; HttpOnly");
        }
        handshake->respond(std::move(response));
        self->schedule_ping();
    });
}

void EngineSession::adopt_websocket(std::shared_ptr<WebSocketTransport> websocket) {
    transport_ = Transport::websocket;
    websocket_ = std::move(websocket);
    websocket_->set_on_written([weak = weak_from_this()](std::size_t size) {
        // A write that ends after the close finds the backlog already zeroed.
        if (auto s = weak.lock(); s && !s->closed_) s->shrink_backlog(size);
    });
}

// The session owns its transport, so the transport's handlers hold it weakly: a session that
// is still open when the I/O stops must not be kept alive by its own WebSocket.
WebSocketTransport::Handlers EngineSession::websocket_handlers() {
    return {[weak = weak_from_this()](std::string data, bool text) {
                if (auto self = weak.lock()) self->on_websocket_frame(std::move(data), text);
            },
            [weak = weak_from_this()] {
                if (auto self = weak.lock()) self->do_close("transport close", false);
            }};
}

void EngineSession::open_websocket(std::shared_ptr<WebSocketTransport> websocket) {
    asio::dispatch(strand_, [self = shared_from_this(), websocket = std::move(websocket)] {
        self->adopt_websocket(websocket);
        websocket->start(self->websocket_handlers());
        self->push_counted(self->open_packet(false));
        self->schedule_ping();
    });
}

// ---- polling requests ----------------------------------------------------------------

// Refuses requests for a session that is gone or has moved on to WebSocket.
bool EngineSession::accepts_polling(web::Exchange& exchange) {
    if (closed_ || !heartbeat_alive()) {
        exchange.respond(engine_error_response(EngineError::unknown_sid));
        return false;
    }
    if (transport_ != Transport::polling) {
        exchange.respond(engine_error_response(EngineError::bad_request));
        return false;
    }
    return true;
}

void EngineSession::handle_poll(std::shared_ptr<web::Exchange> exchange) {
    asio::dispatch(strand_, [self = shared_from_this(), exchange = std::move(exchange)] {
        if (!self->accepts_polling(*exchange)) return;
        if (self->pending_poll_) {
            exchange->respond(engine_error_response(EngineError::bad_request));
            return self->do_close("transport error", false);
        }
        self->pending_poll_ = exchange;
        exchange->on_abort([weak = self->weak_from_this(), raw = exchange.get()] {
            auto s = weak.lock();
            if (!s) return;
            asio::dispatch(s->strand_, [s, raw] {
                if (s->pending_poll_.get() != raw) return;
                s->pending_poll_.reset();
                s->do_close("transport error", false);
            });
        });
        // During an upgrade the client waits for its GET to come back before switching.
        if (!self->queue_.empty() || (self->probe_ && self->probed_)) self->answer_poll();
    });
}

void EngineSession::handle_data(std::shared_ptr<web::Exchange> exchange) {
    asio::dispatch(strand_, [self = shared_from_this(), exchange = std::move(exchange)] {
        if (!self->accepts_polling(*exchange)) return;
        const auto& body = exchange->request().body();
        if (body.size() > self->options_->max_payload) {
            exchange->respond(web::empty_response(web::http::status::payload_too_large));
            return self->do_close("transport error", false);
        }
        std::vector<EnginePacket> packets;
        try {
            packets = decode_payload(body);
        } catch (const ProtocolError&) {
            exchange->respond(engine_error_response(EngineError::bad_request));
            return self->do_close("parse error", false);
        }
        exchange->respond(web::text_response(web::http::status::ok, "ok", "text/html"));
        for (auto& packet : packets) {
            if (self->closed_) break;
            self->on_client_packet(std::move(packet));
        }
    });
}

// ---- packets from the client ---------------------------------------------------------

void EngineSession::on_client_packet(EnginePacket packet) {
    switch (packet.type) {
        case EngineType::message:
            if (handlers_.on_message) handlers_.on_message(std::move(packet));
            break;
        case EngineType::pong:
            if (awaiting_pong_) schedule_ping();
            break;
        case EngineType::close:
            // The client is leaving: its held GET comes back empty; only a close that the
            // server starts answers it with a close packet.
            answer_pending_poll_with(EngineType::noop);
            do_close("transport close", true);
            break;
        case EngineType::noop:
            break;
        default:
            do_close("transport error", false);  // pings and upgrades do not belong here
    }
}

void EngineSession::on_websocket_frame(std::string data, bool text) {
    if (closed_ || !heartbeat_alive()) return;
    if (!text) return on_client_packet(EnginePacket::bytes(std::move(data)));
    try {
        on_client_packet(decode_text_packet(data));
    } catch (const ProtocolError&) {
        do_close("parse error", false);
    }
}

// ---- upgrade -------------------------------------------------------------------------

void EngineSession::handle_probe(std::shared_ptr<WebSocketTransport> websocket) {
    asio::dispatch(strand_, [self = shared_from_this(), websocket = std::move(websocket)] {
        if (self->closed_ || self->transport_ == Transport::websocket || self->probe_) {
            return websocket->close();
        }
        self->probe_ = websocket;
        self->probed_ = false;
        self->upgrade_timer_.expires_after(self->options_->upgrade_timeout);
        self->upgrade_timer_.async_wait([self, raw = websocket.get()](beast::error_code ec) {
            if (!ec && self->probe_.get() == raw) self->abort_upgrade();
        });
        websocket->start({[weak = self->weak_from_this()](std::string data, bool text) {
                              if (auto s = weak.lock()) s->on_probe_frame(std::move(data), text);
                          },
                          [weak = self->weak_from_this()] {
                              if (auto s = weak.lock()) s->abort_upgrade();
                          }});
    });
}

void EngineSession::on_probe_frame(std::string data, bool text) {
    if (!probe_) return;
    if (text && data == "2probe") {
        probed_ = true;
        probe_->write(EnginePacket::text(EngineType::pong, "probe"));
        if (pending_poll_) answer_poll();
    } else if (text && data == "5" && probed_) {
        // Switch after this callback returns: it belongs to the probe's old handlers.
        asio::post(strand_, [self = shared_from_this()] { self->complete_upgrade(); });
    } else {
        abort_upgrade();
    }
}

void EngineSession::complete_upgrade() {
    if (closed_ || !probe_) return;
    upgrade_timer_.cancel();
    adopt_websocket(std::exchange(probe_, nullptr));
    websocket_->set_handlers(websocket_handlers());
    if (pending_poll_) answer_poll();
    websocket_->write(
        {std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end())});
    queue_.clear();
    resume_heartbeat_after_upgrade();
}

void EngineSession::abort_upgrade() {
    if (!probe_) return;
    upgrade_timer_.cancel();
    std::exchange(probe_, nullptr)->abort();
    resume_heartbeat_after_upgrade();
}

// ---- heartbeat -----------------------------------------------------------------------

// The pong deadline is checked on every request too, so a late timer cannot keep a dead
// session alive. While an upgrade is in flight the client may not answer in time.
bool EngineSession::heartbeat_alive() {
    if (!awaiting_pong_ || probe_ || Clock::now() < pong_deadline_) return true;
    do_close("ping timeout", false);
    return false;
}

void EngineSession::schedule_ping() {
    awaiting_pong_ = false;
    arm_heartbeat(Clock::now() + options_->ping_interval, &EngineSession::ping);
}

void EngineSession::ping() {
    push_counted(EnginePacket::text(EngineType::ping));
    awaiting_pong_ = true;
    pong_deadline_ = Clock::now() + options_->ping_timeout;
    arm_heartbeat(pong_deadline_, &EngineSession::on_heartbeat_deadline);
}

void EngineSession::on_heartbeat_deadline() { heartbeat_alive(); }

void EngineSession::resume_heartbeat_after_upgrade() {
    if (!awaiting_pong_ || closed_) return;
    pong_deadline_ = std::max(pong_deadline_, Clock::now() + options_->ping_timeout);
    arm_heartbeat(pong_deadline_, &EngineSession::on_heartbeat_deadline);
}

// A generation count drops timer completions that were already queued when re-armed.
void EngineSession::arm_heartbeat(Clock::time_point when, void (EngineSession::*action)()) {
    const auto generation = ++heartbeat_generation_;
    heartbeat_timer_.expires_at(when);
    heartbeat_timer_.async_wait(
        [self = shared_from_this(), generation, action](beast::error_code ec) {
            if (ec || self->closed_ || generation != self->heartbeat_generation_) return;
            ((*self).*action)();
        });
}

// ---- closing -------------------------------------------------------------------------

void EngineSession::close(std::string reason) {
    asio::dispatch(strand_, [self = shared_from_this(), reason = std::move(reason)] {
        // What was sent before goes out first, even if its strand turn comes later.
        self->take_inbox();
        self->do_close(reason, true);
    });
}

void EngineSession::drop(std::string reason) {
    asio::dispatch(strand_, [self = shared_from_this(), reason = std::move(reason)] {
        if (self->pending_poll_) {
            std::exchange(self->pending_poll_, nullptr)
                ->respond(engine_error_response(EngineError::unknown_sid));
        }
        self->do_close(reason, false);
    });
}

void EngineSession::do_close(const std::string& reason, bool graceful) {
    if (closed_) return;
    closed_ = true;
    closing_ = true;
    ++heartbeat_generation_;
    heartbeat_timer_.cancel();
    upgrade_timer_.cancel();
    queue_.clear();
    answer_pending_poll_with(EngineType::close);
    if (probe_) std::exchange(probe_, nullptr)->abort();
    // The transport lives on through its own pending operations until its closing is done.
    if (auto websocket = std::exchange(websocket_, nullptr))
        graceful ? websocket->close() : websocket->abort();
    drained_->shrank(buffered_.exchange(0), 0);
    log(LogLevel::debug, "connection " + sid_ + " closed: " + reason);
    auto handlers = std::exchange(handlers_, {});
    if (handlers.on_close) handlers.on_close(reason);
    if (auto on_finished = std::exchange(on_finished_, nullptr)) on_finished();
}

void EngineSession::log(LogLevel level, const std::string& message) const {
    if (options_->log) options_->log(level, message);
}

}  // namespace sio
