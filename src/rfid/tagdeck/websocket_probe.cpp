#include "rfid/tagdeck/websocket_probe.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>

namespace rfid::tagdeck {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using boost::system::error_code;

bool accepts_websocket(const std::string& host, std::uint16_t port,
                       std::chrono::milliseconds limit) {
    error_code error;
    const auto address = asio::ip::make_address_v4(host, error);
    if (error) return false;

    asio::io_context io;
    websocket::stream<beast::tcp_stream> socket(io);
    bool opened = false;
    beast::get_lowest_layer(socket).expires_after(limit);
    beast::get_lowest_layer(socket).async_connect(
        asio::ip::tcp::endpoint(address, port), [&](error_code connected) {
            if (connected) return;
            // From here the stream's own limits apply, to both handshakes.
            beast::get_lowest_layer(socket).expires_never();
            socket.set_option(
                websocket::stream_base::timeout{limit, websocket::stream_base::none(), false});
            socket.async_handshake(
                host + ":" + std::to_string(port), "/", [&](error_code handshake) {
                    if (handshake) return;
                    opened = true;
                    socket.async_close(websocket::close_code::normal, [](error_code) {});
                });
        });
    io.run();
    return opened;
}

}  // namespace rfid::tagdeck
