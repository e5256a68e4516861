// HTTP requests as a client sends them, any bytes, to the real server on a loopback port:
// the request line and target with its query, headers, bodies by length and chunked, one
// request after another on the connection. The client then stops sending and reads until
// the server closes; a server that neither answers nor closes runs into the fuzzer's
// time-out.
#include <sys/socket.h>

#include <boost/asio.hpp>
#include <cstdint>
#include <memory>

#include "retry.hpp"
#include "web/server.hpp"

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

// Routes that give back what the server made of the request.
std::unique_ptr<web::Server> start_server() {
    web::ServerOptions options;
    options.address = "127.0.0.1";
    options.port = 0;
    options.io_threads = 1;
    options.header_limit = 2048;
    options.body_limit = 4096;
    options.idle_timeout = std::chrono::seconds(2);
    auto server = std::make_unique<web::Server>(options);
    const auto echo = [](const web::Exchange& exchange) {
        std::string text = exchange.path();
        for (const auto& [key, value] : exchange.query()) text += "\n" + key + "=" + value;
        return web::text_response(http::status::ok, text + "\n" + exchange.request().body());
    };
    for (const auto verb : {http::verb::get, http::verb::post, http::verb::put})
        server->route(verb, "/echo", echo, web::Dispatch::io);
    server->route(http::verb::post, "/serial", echo);
    server->start();
    return server;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto server = start_server();
    asio::io_context io;
    tcp::socket client(io);
    fuzz::retry_interrupted([&](auto& ec) {
        client.close(ec);
        client.connect({asio::ip::make_address("127.0.0.1"), server->port()}, ec);
    });
    boost::system::error_code ec;
    asio::write(client, asio::buffer(data, size), ec);
    client.shutdown(tcp::socket::shutdown_send, ec);
    std::array<char, 4096> answer;
    while (!ec || ec == asio::error::interrupted) client.read_some(asio::buffer(answer), ec);
    return 0;
}
