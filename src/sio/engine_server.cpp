#include "sio/engine_server.hpp"

#include <algorithm>
#include <boost/asio/dispatch.hpp>
#include <optional>

#include "sio/engine_errors.hpp"
#include "sio/random_id.hpp"

namespace sio {
namespace http = beast::http;
namespace {

// The one value of `key` in the query of a request target, or empty.
std::string query_param(std::string_view target, std::string_view key) {
    const auto question = target.find('?');
    if (question == std::string_view::npos) return {};
    auto query = target.substr(question + 1);
    while (!query.empty()) {
        const auto amp = std::min(query.find('&'), query.size());
        const auto pair = query.substr(0, amp);
        const auto eq = pair.find('=');
        if (pair.substr(0, eq) == key)
            return eq == std::string_view::npos ? "" : std::string(pair.substr(eq + 1));
        query.remove_prefix(std::min(amp + 1, query.size()));
    }
    return {};
}

// Checks what every request must carry; the error to answer with, if any.
std::optional<EngineError> check_transport_and_version(std::string_view transport,
                                                       std::string_view eio,
                                                       std::string_view expected_transport) {
    if (transport != "polling" && transport != "websocket") return EngineError::unknown_transport;
    if (eio != "4") return EngineError::unsupported_protocol_version;
    if (transport != expected_transport) return EngineError::bad_request;
    return std::nullopt;
}

// Answers a refused upgrade on the raw connection, then lets it go.
void refuse_upgrade(beast::tcp_stream stream, EngineError error) {
    auto connection = std::make_shared<beast::tcp_stream>(std::move(stream));
    auto response = std::make_shared<web::Response>(engine_error_response(error));
    response->keep_alive(false);
    connection->expires_after(std::chrono::seconds(5));
    http::async_write(
        *connection, *response, [connection, response](beast::error_code, std::size_t) {
            beast::error_code ignored;
            connection->socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        });
}

}  // namespace

EngineServer::EngineServer(asio::any_io_executor io, Options options, OpenHandler on_open,
                           std::shared_ptr<DrainSignal> drained)
    : io_(std::move(io)),
      options_(std::make_shared<const Options>(std::move(options))),
      on_open_(std::move(on_open)),
      drained_(std::move(drained)) {}

bool EngineServer::request_allowed(const web::Request& request) const {
    return !options_->allow_request || options_->allow_request(request);
}

void EngineServer::handle(std::shared_ptr<web::Exchange> exchange) {
    const auto& request = exchange->request();
    if (const auto error = check_transport_and_version(exchange->query_value("transport"),
                                                       exchange->query_value("EIO"), "polling")) {
        return exchange->respond(engine_error_response(*error));
    }
    if (!request_allowed(request)) {
        return exchange->respond(engine_error_response(EngineError::forbidden));
    }

    const auto sid = exchange->query_value("sid");
    if (sid.empty()) {
        if (request.method() != http::verb::get) {
            return exchange->respond(engine_error_response(EngineError::bad_handshake_method));
        }
        auto session = create_session(asio::make_strand(io_), exchange->remote_address());
        return asio::dispatch(session->strand(),
                              [this, self = shared_from_this(), session, exchange] {
                                  on_open_(session);
                                  session->open_polling(exchange);
                              });
    }
    const auto session = find(sid);
    if (!session) return exchange->respond(engine_error_response(EngineError::unknown_sid));
    switch (request.method()) {
        case http::verb::get:
            return session->handle_poll(std::move(exchange));
        case http::verb::post:
            return session->handle_data(std::move(exchange));
        default:
            return exchange->respond(engine_error_response(EngineError::bad_request));
    }
}

void EngineServer::upgrade(beast::tcp_stream stream, web::Request request) {
    const std::string_view target(request.target().data(), request.target().size());
    if (const auto error = check_transport_and_version(query_param(target, "transport"),
                                                       query_param(target, "EIO"), "websocket")) {
        return refuse_upgrade(std::move(stream), *error);
    }
    if (!request_allowed(request)) return refuse_upgrade(std::move(stream), EngineError::forbidden);

    beast::error_code ec;
    const auto endpoint = stream.socket().remote_endpoint(ec);
    const auto remote_address = ec ? std::string() : endpoint.address().to_string();
    auto shared_request = std::make_shared<web::Request>(std::move(request));
    const auto sid = query_param(target, "sid");
    if (!sid.empty()) {
        const auto session = find(sid);
        if (!session) return refuse_upgrade(std::move(stream), EngineError::unknown_sid);
        auto websocket = std::make_shared<WebSocketTransport>(std::move(stream), session->strand(),
                                                              options_->max_payload);
        return asio::dispatch(session->strand(), [session, websocket, shared_request] {
            websocket->accept(*shared_request, {},
                              [session, websocket, shared_request](bool accepted) {
                                  if (accepted) session->handle_probe(websocket);
                              });
        });
    }
    Strand strand = asio::make_strand(io_);
    auto websocket =
        std::make_shared<WebSocketTransport>(std::move(stream), strand, options_->max_payload);
    asio::dispatch(strand, [this, self = shared_from_this(), strand, websocket, shared_request,
                            remote_address] {
        // The session id is drawn now so that the handshake's cookie can carry it.
        auto sid = random_id();
        const auto cookie = options_->cookie.empty()
                                ? std::string()
                                : options_->cookie + "=" + sid + "; Path=/; SameSite=Lax; HttpOnly";
        websocket->accept(
            *shared_request, cookie,
            [this, self, strand, websocket, shared_request, remote_address, sid](bool accepted) {
                if (!accepted) return;
                auto session = create_session(strand, remote_address, sid);
                on_open_(session);
                session->open_websocket(websocket);
            });
    });
}

std::shared_ptr<EngineSession> EngineServer::create_session(Strand strand,
                                                            std::string remote_address,
                                                            std::string sid) {
    if (sid.empty()) sid = random_id();
    auto session = std::make_shared<EngineSession>(std::move(strand), options_, sid,
                                                   std::move(remote_address), drained_);
    session->set_on_finished([weak = weak_from_this(), sid] {
        if (auto server = weak.lock()) {
            const std::lock_guard lock(server->mutex_);
            server->sessions_.erase(sid);
            if (server->sessions_.empty()) server->sessions_gone_.notify_all();
        }
    });
    const std::lock_guard lock(mutex_);
    sessions_.emplace(sid, session);
    return session;
}

std::shared_ptr<EngineSession> EngineServer::find(const std::string& sid) const {
    const std::lock_guard lock(mutex_);
    const auto it = sessions_.find(sid);
    return it == sessions_.end() ? nullptr : it->second;
}

void EngineServer::close_all(const std::string& reason, std::chrono::milliseconds timeout) {
    std::vector<std::shared_ptr<EngineSession>> sessions;
    {
        const std::lock_guard lock(mutex_);
        for (const auto& [sid, session] : sessions_) sessions.push_back(session);
    }
    for (const auto& session : sessions) session->close(reason);
    std::unique_lock lock(mutex_);
    sessions_gone_.wait_for(lock, timeout, [this] { return sessions_.empty(); });
}

std::size_t EngineServer::session_count() const {
    const std::lock_guard lock(mutex_);
    return sessions_.size();
}

}  // namespace sio
