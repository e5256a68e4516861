#include "web/connection.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

#include "web/cors.hpp"

namespace web {

namespace {

using tcp = asio::ip::tcp;
namespace websocket = beast::websocket;

// How long a refused client may go on sending before the connection is closed, so that
// it gets to read the refusal rather than a reset.
constexpr std::chrono::milliseconds linger_limit = std::chrono::seconds(1);
constexpr std::size_t read_chunk = 4096;

bool is_http_error(beast::error_code error) {
    return error.category() == make_error_code(http::error::bad_target).category();
}

std::string remote_of(const Connection::Socket& socket) {
    beast::error_code error;
    const auto endpoint = socket.remote_endpoint(error);
    return error ? std::string{} : endpoint.address().to_string();
}

// "GET /path", to say which request a failure concerns.
std::string request_line(const Request& request) {
    const std::string_view target(request.target().data(), request.target().size());
    return std::string(request.method_string()) + " " +
           std::string(target.substr(0, target.find('?')));
}

// The elements of a comma-separated header list, without the white space around them.
void add_list_elements(std::string_view list, std::vector<std::string_view>& elements) {
    constexpr std::string_view white_space = " \t";
    for (std::size_t start = 0; start <= list.size();) {
        const auto comma = std::min(list.find(',', start), list.size());
        auto element = list.substr(start, comma - start);
        element.remove_prefix(std::min(element.find_first_not_of(white_space), element.size()));
        element.remove_suffix(element.size() - (element.find_last_not_of(white_space) + 1));
        elements.push_back(element);
        start = comma + 1;
    }
}

// The refusal of a request whose transfer codings are anything but "chunked" alone, the one
// coding this server decodes. Beast reads a list that does not end in "chunked" (also
// "chunked, chunked") as a request without a body, whose body would then be taken for the
// next request, and skips the codings before a final "chunked".
std::optional<http::status> transfer_coding_refusal(const Request& request) {
    std::vector<std::string_view> codings;
    const auto [first, last] = request.equal_range(http::field::transfer_encoding);
    for (auto field = first; field != last; ++field) {
        add_list_elements(std::string_view(field->value().data(), field->value().size()), codings);
    }
    if (codings.empty()) return std::nullopt;
    const auto is_chunked = [](std::string_view coding) {
        return beast::iequals(beast::string_view(coding.data(), coding.size()), "chunked");
    };
    if (!std::all_of(codings.begin(), codings.end(), is_chunked)) {
        return http::status::not_implemented;
    }
    if (codings.size() > 1) return http::status::bad_request;
    return std::nullopt;
}

// Runs `work`; a failure is reported with the request it concerns and yields false.
template <class Work>
bool guarded(Site& site, const Request& request, Work&& work) {
    try {
        work();
        return true;
    } catch (const std::exception& failure) {
        site.report(request_line(request) + ": " + failure.what());
    } catch (...) {
        site.report(request_line(request) + ": unknown failure");
    }
    return false;
}

Response invoke(Site& site, const Handler& handler, const Exchange& exchange) {
    Response response;
    if (!guarded(site, exchange.request(), [&] { response = handler(exchange); })) {
        response = error_page(http::status::internal_server_error);
    }
    return response;
}

// Adds what every answer carries: the HTTP version, the connection header, cross-origin
// headers and the length. A HEAD answer keeps the length and drops the body.
void prepare(Response& response, const Request& request, bool keep_alive,
             const OriginPolicy& origins) {
    response.version(request.version() == 10 ? 10 : 11);
    response.keep_alive(keep_alive);
    allow_origin(origins, request, response);
    if (request.method() == http::verb::head) {
        const auto length = response.body().size();
        response.body().clear();
        response.content_length(length);
    } else {
        response.prepare_payload();
    }
}

}  // namespace

PendingExchange::PendingExchange(std::weak_ptr<Connection> connection, Request request,
                                 Target target, std::string remote_address)
    : connection_(std::move(connection)),
      request_(std::move(request)),
      target_(std::move(target)),
      remote_address_(std::move(remote_address)) {}

void PendingExchange::respond(Response response) {
    if (const auto connection = connection_.lock()) {
        connection->deliver(shared_from_this(), std::move(response));
    }
}

void PendingExchange::drop() {
    if (const auto connection = connection_.lock()) connection->deliver(shared_from_this(), {});
}

void PendingExchange::on_abort(std::function<void()> callback) {
    {
        std::lock_guard lock(mutex_);
        if (settled_) return;
        if (!aborted_) {
            abort_callback_ = std::move(callback);
            return;
        }
    }
    callback();
}

void PendingExchange::settle() {
    std::function<void()> unused;  // released outside the lock
    std::lock_guard lock(mutex_);
    settled_ = true;
    unused = std::move(abort_callback_);
}

void PendingExchange::abort() {
    std::function<void()> callback;
    {
        std::lock_guard lock(mutex_);
        if (settled_ || aborted_) return;
        aborted_ = true;
        callback = std::move(abort_callback_);
    }
    if (callback) callback();
}

Connection::Connection(Site& site, Socket socket)
    : site_(site),
      executor_(socket.get_executor()),
      socket_(std::move(socket)),
      remote_address_(remote_of(socket_)),
      deadline_timer_(executor_, std::chrono::steady_clock::time_point::max()) {}

Connection::~Connection() { site_.closed(*this); }

void Connection::start() {
    asio::dispatch(executor_, [self = shared_from_this()] { self->read_request(); });
}

void Connection::stop() {
    asio::post(executor_, [self = shared_from_this()] {
        if (self->phase_ == Phase::reading || self->phase_ == Phase::waiting) self->close();
    });
}

void Connection::deliver(std::shared_ptr<PendingExchange> exchange,
                         std::optional<Response> response) {
    asio::post(executor_, [self = shared_from_this(), exchange = std::move(exchange),
                           response = std::move(response)]() mutable {
        if (self->current_ != exchange) return;  // answered before, or abandoned
        self->current_.reset();
        exchange->settle();
        if (!response) return self->close();
        self->send(exchange->request(), std::move(*response));
    });
}

void Connection::read_request() {
    if (site_.stopping() || phase_ == Phase::closed) return close();
    phase_ = Phase::reading;
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(
        std::min<std::size_t>(site_.options().header_limit, UINT32_MAX)));
    parser_->body_limit(site_.options().body_limit);
    expire_after(site_.options().idle_timeout);
    http::async_read_header(socket_, buffer_, *parser_,
                            beast::bind_front_handler(&Connection::on_header, shared_from_this()));
}

void Connection::on_header(beast::error_code error, std::size_t) {
    if (error) return refuse_unreadable(error);
    if (const auto refusal = transfer_coding_refusal(parser_->get())) {
        return send(parser_->get(), error_page(*refusal), After::linger);
    }
    if (parser_->is_done()) return answer(parser_->release());
    if (!beast::iequals(parser_->get()[http::field::expect], "100-continue")) return read_body();
    // The client waits for our word before it sends the body.
    auto go_on = std::make_shared<http::response<http::empty_body>>(http::status::continue_, 11);
    http::async_write(socket_, *go_on,
                      [self = shared_from_this(), go_on](beast::error_code error, std::size_t) {
                          if (error) return self->close();
                          self->read_body();
                      });
}

void Connection::read_body() {
    expire_after(site_.options().idle_timeout);
    http::async_read(socket_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code error, std::size_t) {
                         self->on_request(error);
                     });
}

void Connection::on_request(beast::error_code error) {
    if (error) return refuse_unreadable(error);
    answer(parser_->release());
}

void Connection::refuse_unreadable(beast::error_code error) {
    if (phase_ == Phase::closed || !is_http_error(error) || error == http::error::end_of_stream ||
        error == http::error::partial_message) {
        return close();
    }
    const auto status = error == http::error::header_limit
                            ? http::status::request_header_fields_too_large
                        : error == http::error::body_limit ? http::status::payload_too_large
                                                           : http::status::bad_request;
    send(parser_->get(), error_page(status), After::linger);
}

void Connection::answer(Request request) {
    Target target;
    try {
        target = parse_target(std::string_view(request.target().data(), request.target().size()));
    } catch (const BadTarget&) {
        return send(request, error_page(http::status::bad_request), After::close);
    }
    if (websocket::is_upgrade(request)) return upgrade(std::move(request), target);
    if (is_preflight(request)) return send(request, preflight_response(request));
    // A page of another site may send simple requests without a preflight.
    if (is_state_changing(request) && !site_.options().origins.admits(request)) {
        return send(request, error_page(http::status::forbidden));
    }

    const auto match = site_.router().find(request.method(), target.path);
    if (std::holds_alternative<Router::NotFound>(match)) {
        return send(request, error_page(http::status::not_found));
    }
    if (const auto* not_allowed = std::get_if<Router::NotAllowed>(&match)) {
        auto response = error_page(http::status::method_not_allowed);
        response.set(http::field::allow, not_allowed->allow);
        return send(request, std::move(response));
    }
    const auto* route = std::get_if<const Route*>(&match);
    if (route && (*route)->effect == Effect::acts && !site_.options().origins.admits(request)) {
        return send(request, error_page(http::status::forbidden));
    }
    if (route && (*route)->dispatch == Dispatch::io) {
        // Answered at once: the exchange needs no connection to come back to.
        const PendingExchange exchange({}, std::move(request), std::move(target), remote_address_);
        return send(exchange.request(), run(**route, exchange));
    }
    auto exchange = std::make_shared<PendingExchange>(weak_from_this(), std::move(request),
                                                      std::move(target), remote_address_);
    if (route) {
        const auto executor = (*route)->dispatch == Dispatch::blocking ? site_.blocking_executor()
                                                                       : site_.serial_executor();
        return run_later(executor, **route, std::move(exchange));
    }
    hand_over(*std::get<Mount*>(match), std::move(exchange));
}

void Connection::upgrade(Request request, const Target& target) {
    auto* mount = site_.router().mount_for(target.path);
    if (!mount) return send(request, error_page(http::status::not_found), After::close);
    phase_ = Phase::closed;  // the stream is the mount's from here on
    guarded(site_, request,
            [&] { mount->upgrade(beast::tcp_stream(std::move(socket_)), std::move(request)); });
}

// The route's answer; 503 once the server is stopping.
Response Connection::run(const Route& route, const Exchange& exchange) {
    return site_.stopping() ? error_page(http::status::service_unavailable)
                            : invoke(site_, route.handler, exchange);
}

void Connection::run_later(asio::any_io_executor executor, const Route& route,
                           std::shared_ptr<PendingExchange> exchange) {
    current_ = exchange;
    if (route.deferred) {
        // Answered later from elsewhere, as a mount's are: meanwhile the connection is read,
        // which keeps it and notices the peer going away.
        phase_ = Phase::waiting;
        watch_peer();
    } else {
        phase_ = Phase::handling;
        expire_never();
    }
    asio::post(executor, [self = shared_from_this(), &route, exchange] {
        if (!route.deferred || self->site_.stopping()) {
            return exchange->respond(self->run(route, *exchange));
        }
        if (!guarded(self->site_, exchange->request(), [&] { route.deferred(exchange); })) {
            exchange->respond(error_page(http::status::internal_server_error));
        }
    });
}

void Connection::hand_over(Mount& mount, std::shared_ptr<PendingExchange> exchange) {
    current_ = exchange;
    phase_ = Phase::waiting;
    watch_peer();
    if (!guarded(site_, exchange->request(), [&] { mount.handle(exchange); })) {
        exchange->respond(error_page(http::status::internal_server_error));
    }
}

// While a mount prepares its answer the connection is read, so that a peer that goes
// away is noticed; what it sends meanwhile is kept for the next request.
void Connection::watch_peer() {
    watching_ = true;
    expire_never();
    socket_.async_read_some(buffer_.prepare(read_chunk),
                            beast::bind_front_handler(&Connection::on_peer, shared_from_this()));
}

void Connection::on_peer(beast::error_code error, std::size_t bytes) {
    watching_ = false;
    if (!error) buffer_.commit(bytes);
    if (phase_ == Phase::closed || phase_ == Phase::writing) return;
    if (current_) {  // still waiting for the answer
        if (error || buffer_.size() > site_.options().header_limit) return close();
        return watch_peer();
    }
    if (error && error != asio::error::operation_aborted) return close();
    read_request();
}

void Connection::send(const Request& request, Response response, After after) {
    const bool keep_alive = after == After::next_request && request.keep_alive() &&
                            response.keep_alive() && !site_.stopping();
    const auto& origins = site_.options().origins;
    if (!guarded(site_, request, [&] { prepare(response, request, keep_alive, origins); })) {
        response = error_page(http::status::internal_server_error);
        prepare(response, request, keep_alive, origins);
    }
    after_ = keep_alive               ? After::next_request
             : after == After::linger ? After::linger
                                      : After::close;
    response_ = std::move(response);
    phase_ = Phase::writing;
    expire_after(site_.options().idle_timeout);
    http::async_write(socket_, response_,
                      [self = shared_from_this()](beast::error_code error, std::size_t) {
                          self->on_sent(error);
                      });
}

void Connection::on_sent(beast::error_code error) {
    response_ = {};
    if (error || after_ == After::close) return close();
    if (after_ == After::linger) return linger();
    phase_ = Phase::reading;
    if (!watching_) return read_request();
    beast::error_code ignored;
    socket_.cancel(ignored);  // on_peer goes on with the next request
}

void Connection::close() {
    if (phase_ == Phase::closed) return;
    phase_ = Phase::closed;
    if (auto exchange = std::move(current_)) {
        guarded(site_, exchange->request(), [&] { exchange->abort(); });
    }
    beast::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
}

// After a refusal the client may still be sending its request: read and drop it for a
// while, so that closing does not reset the connection before the refusal is read.
void Connection::linger() {
    phase_ = Phase::closed;
    beast::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    expire_after(std::min(site_.options().idle_timeout, linger_limit));
    drain();
}

void Connection::drain() {
    buffer_.clear();
    socket_.async_read_some(buffer_.prepare(read_chunk),
                            [self = shared_from_this()](beast::error_code error, std::size_t) {
                                if (!error) return self->drain();
                                beast::error_code ignored;
                                self->socket_.close(ignored);
                            });
}

// Moving the deadline is only a store: the timer waits for the deadline it was set to and,
// when that has been moved on, waits again. Only a deadline brought forward resets it.
void Connection::expire_after(std::chrono::steady_clock::duration limit) {
    deadline_ = std::chrono::steady_clock::now() + limit;
    if (deadline_ < deadline_timer_.expiry()) wait_for_deadline();
}

void Connection::expire_never() { deadline_ = std::chrono::steady_clock::time_point::max(); }

void Connection::wait_for_deadline() {
    deadline_timer_.expires_at(deadline_);
    deadline_timer_.async_wait([weak = weak_from_this()](beast::error_code error) {
        const auto self = weak.lock();
        if (error || !self || !self->socket_.is_open()) return;
        if (std::chrono::steady_clock::now() < self->deadline_) return self->wait_for_deadline();
        beast::error_code ignored;
        self->socket_.close(ignored);
    });
}

}  // namespace web
