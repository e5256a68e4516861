#include "sio/websocket_transport.hpp"

namespace sio {
namespace websocket = beast::websocket;
namespace http = beast::http;

namespace {

// The kernel's send buffer is kept small (instead of growing to megabytes), so that a
// slow client's backlog waits here, where the slow-client bound and the broadcasters'
// waits count it.
constexpr int kernel_send_buffer = 64 * 1024;

beast::tcp_stream onto_strand(beast::tcp_stream stream, const Strand& strand) {
    auto& socket = stream.socket();
    const auto protocol = socket.local_endpoint().protocol();
    const auto handle = socket.release();
    asio::ip::tcp::socket moved(strand, protocol, handle);
    beast::error_code ignored;
    moved.set_option(asio::ip::tcp::no_delay(true), ignored);
    moved.set_option(asio::socket_base::send_buffer_size(kernel_send_buffer), ignored);
    return beast::tcp_stream(std::move(moved));
}

}  // namespace

WebSocketTransport::WebSocketTransport(beast::tcp_stream stream, Strand strand,
                                       std::size_t max_message)
    : ws_(GatheringStream(onto_strand(std::move(stream), strand))), close_deadline_(strand) {
    ws_.read_message_max(max_message);
    ws_.auto_fragment(false);
    // Engine.IO runs its own heartbeat; the timeouts only bound the handshakes.
    auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
    timeouts.idle_timeout = websocket::stream_base::none();
    ws_.set_option(timeouts);
}

void WebSocketTransport::accept(const Request& request, std::string cookie,
                                std::function<void(bool)> done) {
    if (!cookie.empty()) {
        ws_.set_option(
            websocket::stream_base::decorator([cookie](websocket::response_type& response) {
                response.set(http::field::set_cookie, cookie);
            }));
    }
    ws_.async_accept(request, [self = shared_from_this(),
                               done = std::move(done)](beast::error_code ec) { done(!ec); });
}

void WebSocketTransport::start(Handlers handlers) {
    handlers_ = std::move(handlers);
    ws_.next_layer().set_on_sent(
        [weak = weak_from_this()](std::size_t packet_bytes, beast::error_code ec) {
            const auto self = weak.lock();
            if (!self) return;
            if (self->on_written_ && packet_bytes > 0) self->on_written_(packet_bytes);
            if (ec) self->abort();
        });
    read();
}

void WebSocketTransport::read() {
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
        if (ec) return self->finish();
        auto data = beast::buffers_to_string(self->buffer_.data());
        self->buffer_.consume(self->buffer_.size());
        if (self->handlers_.on_frame)
            self->handlers_.on_frame(std::move(data), self->ws_.got_text());
        self->read();
    });
}

void WebSocketTransport::write(const EnginePacket& packet) {
    if (closing_ || finished_) return;
    ws_.next_layer().queue_frame(packet);
    ws_.next_layer().flush();
}

void WebSocketTransport::write(const std::vector<EnginePacket>& packets) {
    if (closing_ || finished_) return;
    for (const auto& packet : packets) ws_.next_layer().queue_frame(packet);
    ws_.next_layer().flush();
}

// The close frame queues behind the frames written before it.
void WebSocketTransport::close() {
    if (closing_ || finished_) return;
    closing_ = true;
    close_deadline_.expires_after(std::chrono::seconds(5));
    close_deadline_.async_wait([self = shared_from_this()](beast::error_code ec) {
        if (!ec) self->abort();
    });
    // The read loop ends when the peer answers the close frame.
    ws_.async_close(websocket::close_code::normal,
                    [self = shared_from_this()](beast::error_code) {});
}

void WebSocketTransport::abort() {
    closing_ = true;
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).close();
}

void WebSocketTransport::finish() {
    if (finished_) return;
    finished_ = true;
    closing_ = true;
    close_deadline_.cancel();
    if (auto on_closed = std::move(handlers_.on_closed)) on_closed();
    handlers_ = {};
}

}  // namespace sio
