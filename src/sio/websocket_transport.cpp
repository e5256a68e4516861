#include "sio/websocket_transport.hpp"

namespace sio {
namespace websocket = beast::websocket;
namespace http = beast::http;

namespace {

constexpr std::size_t read_piece = 16 * 1024;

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
    : ws_(std::in_place, GatheringStream(onto_strand(std::move(stream), strand))),
      close_deadline_(strand) {
    ws_->read_message_max(max_message);
    ws_->auto_fragment(false);
    // Engine.IO runs its own heartbeat; the timeouts only bound the handshakes.
    auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
    timeouts.idle_timeout = websocket::stream_base::none();
    ws_->set_option(timeouts);
}

void WebSocketTransport::accept(const Request& request, std::string cookie,
                                std::function<void(bool)> done) {
    if (!cookie.empty()) {
        ws_->set_option(
            websocket::stream_base::decorator([cookie](websocket::response_type& response) {
                response.set(http::field::set_cookie, cookie);
            }));
    }
    ws_->async_accept(request, [self = shared_from_this(),
                                done = std::move(done)](beast::error_code ec) { done(!ec); });
}

void WebSocketTransport::start(Handlers handlers) {
    handlers_ = std::move(handlers);
    ws_->next_layer().set_on_sent(
        [weak = weak_from_this()](std::size_t packet_bytes, beast::error_code ec) {
            const auto self = weak.lock();
            if (!self) return;
            if (self->on_written_ && packet_bytes > 0) self->on_written_(packet_bytes);
            if (ec) self->abort();
        });
    read();
}

// A piece at a time, rather than async_read's whole message: a close handshake started
// between two frames of a message reads (and drops) the frames that follow, under the whole
// message read, which then goes on from a state the stream asserts against. And no read
// starts once closing: the close handshake reads until the peer's close frame itself, and a
// read that failed on a bad frame meanwhile would wait on the close for ever.
void WebSocketTransport::read() {
    if (closing_) return;
    ws_->async_read_some(buffer_.prepare(read_piece),
                         [self = shared_from_this()](beast::error_code ec, std::size_t got) {
                             if (ec || !self->ws_) return self->finish();
                             self->buffer_.commit(got);
                             if (!self->ws_->is_message_done()) return self->read();
                             auto data = beast::buffers_to_string(self->buffer_.data());
                             self->buffer_.consume(self->buffer_.size());
                             if (self->handlers_.on_frame)
                                 self->handlers_.on_frame(std::move(data), self->ws_->got_text());
                             self->read();
                         });
}

void WebSocketTransport::write(const EnginePacket& packet) {
    if (closing_ || finished_) return;
    ws_->next_layer().queue_frame(packet);
    ws_->next_layer().flush();
}

void WebSocketTransport::write(const std::vector<EnginePacket>& packets) {
    if (closing_ || finished_) return;
    for (const auto& packet : packets) ws_->next_layer().queue_frame(packet);
    ws_->next_layer().flush();
}

// The close frame queues behind the frames written before it.
void WebSocketTransport::close() {
    if (closing_ || finished_) return;
    closing_ = true;
    close_deadline_.expires_after(std::chrono::seconds(5));
    close_deadline_.async_wait([self = shared_from_this()](beast::error_code ec) {
        if (ec) return;
        self->abort();
        // A read that failed during the close and the close itself can end up waiting on
        // each other inside the stream, with nothing left on the socket to wake them: only
        // dropping the stream ends them, and lets go of the handlers they hold.
        self->ws_.reset();
    });
    // Queued behind the frames written before it; the close reads up to the peer's close
    // frame itself.
    ws_->async_close(websocket::close_code::normal,
                     [self = shared_from_this()](beast::error_code) { self->finish(); });
}

void WebSocketTransport::abort() {
    closing_ = true;
    if (ws_) {
        auto& socket = beast::get_lowest_layer(*ws_);
        beast::error_code ignored;
        socket.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        socket.close();
    }
    // Not from here: the caller may be one of the handlers that finishing lets go of.
    asio::post(close_deadline_.get_executor(), [self = shared_from_this()] { self->finish(); });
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
