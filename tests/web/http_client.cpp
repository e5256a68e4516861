#include "http_client.hpp"

#include <sys/socket.h>
#include <sys/time.h>

namespace web_test {

Client::Client(std::uint16_t port) {
    socket_.connect({asio::ip::address_v4::loopback(), port});
    const timeval timeout{5, 0};
    setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
}

ClientResponse Client::request(http::verb method, std::string target, const Headers& headers,
                               std::string body) {
    http::request<http::string_body> request{method, target, 11};
    request.set(http::field::host, "127.0.0.1");
    for (const auto& [field, value] : headers) request.set(field, value);
    request.body() = std::move(body);
    request.prepare_payload();
    return send(std::move(request));
}

ClientResponse Client::send(http::request<http::string_body> request) {
    http::write(socket_, request);
    return read(request.method() == http::verb::head);
}

void Client::write_raw(std::string_view bytes) { asio::write(socket_, asio::buffer(bytes)); }

ClientResponse Client::read(bool head_request) {
    http::response_parser<http::string_body> parser;
    parser.body_limit(64 * 1024 * 1024);
    parser.skip(head_request);
    http::read(socket_, buffer_, parser);
    return parser.release();
}

bool Client::closed_by_server() {
    char byte;
    beast::error_code error;
    socket_.read_some(asio::buffer(&byte, 1), error);
    return error == asio::error::eof || error == asio::error::connection_reset;
}

}  // namespace web_test
