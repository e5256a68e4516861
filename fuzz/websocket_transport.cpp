// The Engine.IO WebSocket transport fed frame sequences over a loopback connection. The
// input is a script of frames (see frame_script.hpp) that a raw client sends after the
// handshake, then it stops sending and reads until the server lets go. The transport's
// handlers react as a session does: a message is echoed, a close packet closes gracefully
// (while more frames may be arriving), the message "close" makes the server close on a later
// turn (while a read is under way), anything else that is no client packet drops the
// connection.
#include "sio/websocket_transport.hpp"

#include <boost/asio.hpp>
#include <cstdint>
#include <memory>
#include <string>

#include "frame_script.hpp"
#include "retry.hpp"
#include "sio/engine_packet.hpp"
#include "sio/errors.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

constexpr std::size_t max_message = 4096;

sio::WebSocketTransport::Request upgrade_request() {
    sio::WebSocketTransport::Request request{http::verb::get,
                                             "/socket.io/?EIO=4&transport=websocket", 11};
    request.set(http::field::host, "127.0.0.1");
    request.set(http::field::upgrade, "websocket");
    request.set(http::field::connection, "Upgrade");
    request.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
    request.set(http::field::sec_websocket_version, "13");
    return request;
}

void react(sio::WebSocketTransport& transport, const sio::Strand& strand, std::string data,
           bool text) {
    if (!text) return transport.write(sio::EnginePacket::bytes(std::move(data)));
    try {
        auto packet = sio::decode_text_packet(data);
        switch (packet.type) {
            case sio::EngineType::message:
                if (packet.data() == "close") {
                    return asio::post(strand,
                                      [self = transport.shared_from_this()] { self->close(); });
                }
                return transport.write(std::move(packet));
            case sio::EngineType::close:
                return transport.close();
            case sio::EngineType::pong:
            case sio::EngineType::noop:
                return;
            default:
                return transport.abort();
        }
    } catch (const sio::ProtocolError&) {
        transport.abort();
    }
}

// The raw client: reads the handshake answer, sends the script's writes in order, then
// half-closes and reads whatever comes until the server closes.
class Client : public std::enable_shared_from_this<Client> {
  public:
    Client(tcp::socket socket, std::vector<std::string> writes)
        : socket_(std::move(socket)), writes_(std::move(writes)) {}

    void start() {
        asio::async_read_until(socket_, asio::dynamic_buffer(answer_), "\r\n\r\n",
                               [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                   if (ec) return self->socket_.close();
                                   self->send(0);
                               });
    }

  private:
    void send(std::size_t index) {
        if (index == writes_.size()) {
            beast::error_code ignored;
            socket_.shutdown(tcp::socket::shutdown_send, ignored);
            return drain();
        }
        asio::async_write(socket_, asio::buffer(writes_[index]),
                          [self = shared_from_this(), index](beast::error_code ec, std::size_t) {
                              if (ec) return self->drain();
                              self->send(index + 1);
                          });
    }

    void drain() {
        socket_.async_read_some(asio::buffer(scratch_),
                                [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                    if (ec) return self->socket_.close();
                                    self->drain();
                                });
    }

    tcp::socket socket_;
    std::vector<std::string> writes_;
    std::string answer_;
    std::array<char, 4096> scratch_{};
};

struct Loopback {
    asio::io_context io;
    tcp::acceptor acceptor{io, {asio::ip::make_address("127.0.0.1"), 0}};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Loopback loopback;
    auto& io = loopback.io;
    const auto writes = fuzz::frame_script_writes({reinterpret_cast<const char*>(data), size});

    tcp::socket client_socket(io);
    fuzz::retry_interrupted([&](auto& ec) {
        client_socket.close(ec);
        client_socket.connect(loopback.acceptor.local_endpoint(), ec);
    });
    tcp::socket server_socket(io);
    fuzz::retry_interrupted([&](auto& ec) { loopback.acceptor.accept(server_socket, ec); });

    const auto strand = asio::make_strand(io.get_executor());
    auto transport = std::make_shared<sio::WebSocketTransport>(
        beast::tcp_stream(std::move(server_socket)), strand, max_message);
    std::weak_ptr<sio::WebSocketTransport> weak = transport;
    transport->accept(upgrade_request(), "", [weak, strand](bool accepted) {
        auto self = weak.lock();
        if (!self || !accepted) return;
        self->start({[weak, strand](std::string frame, bool text) {
                         if (auto t = weak.lock()) react(*t, strand, std::move(frame), text);
                     },
                     {}});
    });
    transport.reset();  // it lives on through its own operations
    std::make_shared<Client>(std::move(client_socket), writes)->start();
    io.run();
    io.restart();
    return 0;
}
