#pragma once
// A blocking HTTP/1.1 client on one connection, for talking to a server under test.
// Reads time out, so a server that never answers fails the test instead of hanging it.

// clang-format off
#include <utility>  // before Asio: its 1.74 headers use std::exchange without it
// clang-format on
#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace web_test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

using Headers = std::vector<std::pair<http::field, std::string>>;
using ClientResponse = http::response<http::string_body>;

class Client {
  public:
    explicit Client(std::uint16_t port);

    ClientResponse request(http::verb method, std::string target, const Headers& headers = {},
                           std::string body = {});
    ClientResponse send(http::request<http::string_body> request);
    // Bytes as they are, for requests no well-behaved client would send.
    void write_raw(std::string_view bytes);
    ClientResponse read(bool head_request = false);
    // True when the server closes the connection (rather than the read timing out).
    bool closed_by_server();
    asio::ip::tcp::socket& socket() { return socket_; }

  private:
    std::unique_ptr<asio::io_context> io_ = std::make_unique<asio::io_context>();
    asio::ip::tcp::socket socket_{*io_};
    beast::flat_buffer buffer_;
};

}  // namespace web_test
