#pragma once
// HTTP server on Boost.Beast: routes by method and path, static files, cross-origin
// answers, and prefixes mounted by other protocols (Socket.IO) that answer asynchronously
// and take over WebSocket upgrades.

#include <boost/asio.hpp>
#include <boost/beast.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace web {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;
using Query = std::multimap<std::string, std::string>;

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
    // Thread-safe; only the first answer is sent.
    virtual void respond(Response response) = 0;
    // Runs once if the peer goes away before the answer was sent.
    virtual void on_abort(std::function<void()> callback) = 0;
};

using Handler = std::function<Response(const Exchange&)>;

// Where a route's handler runs: on the single serial executor shared by everything
// that touches the service's state, or directly on an I/O thread.
enum class Dispatch { serial, io };

// A protocol that owns every request under a path prefix.
class Mount {
public:
    virtual ~Mount() = default;
    virtual void handle(std::shared_ptr<Exchange> exchange) = 0;
    // A WebSocket upgrade request under the prefix; the stream is handed over.
    virtual void upgrade(beast::tcp_stream stream, Request request) = 0;
};

struct ServerOptions {
    std::string address = "0.0.0.0";
    std::uint16_t port = 5000;  // 0 picks a free port
    std::filesystem::path static_dir;  // served under /static/ when set
    std::size_t header_limit = 16 * 1024;
    std::size_t body_limit = 8 * 1024 * 1024;
    std::chrono::seconds idle_timeout{60};
    int io_threads = 2;
    // Reports failures that no handler caught (the client gets a generic 500 page).
    std::function<void(std::string_view)> on_error;
};

class Server {
public:
    explicit Server(ServerOptions options);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    void route(http::verb method, std::string path, Handler handler,
               Dispatch dispatch = Dispatch::serial);
    void mount(std::string prefix, std::shared_ptr<Mount> mount);

    // Binds, listens and starts the I/O threads; throws when the port cannot be bound.
    void start();
    // Blocks until stop() is called.
    void wait();
    // Closes the listener and every connection; safe from any thread, repeatable.
    void stop();

    std::uint16_t port() const;
    asio::io_context& io();
    // The executor that runs serial route handlers one at a time.
    asio::any_io_executor serial_executor();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Answers.
Response json_response(http::status status, const nlohmann::ordered_json& body);
Response text_response(http::status status, std::string body,
                       std::string_view content_type = "text/plain; charset=utf-8");
Response empty_response(http::status status);
Response redirect(std::string_view location);

}  // namespace web
