#pragma once
// HTTP server on Boost.Beast: routes by method and path, static files, cross-origin
// answers, and prefixes mounted by other protocols (Socket.IO) that answer asynchronously
// and take over WebSocket upgrades.

// clang-format off
#include <utility>  // before Asio: its 1.74 headers use std::exchange without it
// clang-format on
#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "web/cors.hpp"
#include "web/responses.hpp"
#include "web/target.hpp"

namespace web {

namespace asio = boost::asio;
namespace beast = boost::beast;

// One request waiting for its answer. The server keeps it alive until it is answered
// or the connection goes away; mounted handlers may answer it later from any thread.
class Exchange {
  public:
    virtual ~Exchange() = default;
    virtual const Request& request() const = 0;
    // Target path without the query, percent-decoded.
    virtual const std::string& path() const = 0;
    virtual const Query& query() const = 0;
    // First value of a query parameter, or empty.
    std::string query_value(const std::string& key) const;
    virtual std::string remote_address() const = 0;
    // Thread-safe; only the first answer is sent. The server adds the cross-origin and
    // connection headers and the content length.
    virtual void respond(Response response) = 0;
    // Thread-safe: closes the connection without an answer; does nothing if already answered.
    virtual void drop() = 0;
    // Runs once, on an I/O thread, if the peer goes away (or the server stops) before the
    // answer was sent; at once, on the caller's thread, when that has already happened.
    virtual void on_abort(std::function<void()> callback) = 0;
};

using Handler = std::function<Response(const Exchange&)>;
// Takes the exchange and answers it when it is ready, from any thread; it must answer.
using DeferredHandler = std::function<void(std::shared_ptr<Exchange>)>;

// Where a route's handler runs: on the single serial executor shared by everything
// that touches the service's state, directly on an I/O thread, or on a small pool of its
// own for handlers that wait on the network for seconds (they may run side by side).
enum class Dispatch { serial, io, blocking };

// Whether a route's requests change something as their method says (any but GET, HEAD and
// OPTIONS do), or always: GET routes that act (a scan, a network search, a new target).
// Pages of origins not allowed are refused 403 on requests that change something, since a
// page may send simple requests without a preflight.
enum class Effect { by_method, acts };

// A protocol that owns every request under a path prefix.
class Mount {
  public:
    virtual ~Mount() = default;
    // Runs on an I/O thread; the server keeps reading the connection meanwhile, to
    // notice the peer going away. No time-out applies while the answer is pending.
    virtual void handle(std::shared_ptr<Exchange> exchange) = 0;
    // A WebSocket upgrade request under the prefix; the stream is handed over. Its executor
    // is the I/O context that accepted the connection (one of the server's, not necessarily
    // io()), and this runs on that context's thread. Release it before the server is
    // destroyed.
    virtual void upgrade(beast::tcp_stream stream, Request request) = 0;
};

struct ServerOptions {
    std::string address = "0.0.0.0";           // an IP address
    std::uint16_t port = 5000;                 // 0 picks a free port
    std::filesystem::path static_dir;          // served under /static/ when set
    std::size_t header_limit = 16 * 1024;      // larger headers are answered 431
    std::size_t body_limit = 8 * 1024 * 1024;  // larger bodies are answered 413
    // How long a connection may take to send a request (or to take an answer).
    std::chrono::milliseconds idle_timeout = std::chrono::seconds(60);
    // Each I/O thread runs an I/O context of its own; connections are shared out among
    // them in turn and each stays on the one it was accepted by.
    int io_threads = 2;
    // Origins whose pages may call the server: others get no cross-origin headers, and
    // their state-changing requests (any method but GET, HEAD and OPTIONS) are refused
    // with 403. Every origin by default.
    OriginPolicy origins;
    // Reports failures that no handler caught (the client gets a generic 500 page).
    // Called from I/O threads and the serial executor.
    std::function<void(std::string_view)> on_error;
};

class Server {
  public:
    explicit Server(ServerOptions options);
    // Stops and joins; must not run on one of the server's own threads.
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Routes and mounts are registered before start(); a second registration of the
    // same method and path, or of the same prefix, throws std::invalid_argument.
    void route(http::verb method, std::string path, Handler handler,
               Dispatch dispatch = Dispatch::serial, Effect effect = Effect::by_method);
    // A route whose handler starts on the serial executor or the blocking pool and answers
    // later, for work in steps on more than one of them. Dispatch::io is refused
    // (std::invalid_argument).
    void route_deferred(http::verb method, std::string path, DeferredHandler handler,
                        Dispatch dispatch = Dispatch::serial, Effect effect = Effect::by_method);
    void mount(std::string prefix, std::shared_ptr<Mount> mount);

    // Binds, listens and starts the I/O threads; throws when the port cannot be bound.
    void start();
    // Blocks until stop() is called and the server's threads have finished; must not run
    // on one of them.
    void wait();
    // Closes the listener and every connection; safe from any thread, repeatable.
    // Answers being prepared are still sent (for a short grace time); serial handlers
    // that have not started yet are answered 503.
    void stop();

    std::uint16_t port() const;
    // The first of the I/O contexts, run by one I/O thread while the server runs: for the
    // timers and streams of mounted protocols. Of the work left queued when the server is
    // destroyed, that of this context goes last.
    asio::io_context& io();
    // The executor that runs serial route handlers one at a time, on its own thread.
    asio::any_io_executor serial_executor();
    // The pool that runs the Dispatch::blocking handlers.
    asio::any_io_executor blocking_executor();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace web
