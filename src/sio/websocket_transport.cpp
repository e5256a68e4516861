#include "sio/websocket_transport.hpp"

#include <array>

namespace sio {
namespace websocket = beast::websocket;
namespace http = beast::http;

namespace {

constexpr std::size_t read_piece = 16 * 1024;

beast::tcp_stream onto_strand(beast::tcp_stream stream, const Strand& strand) {
    auto& socket = stream.socket();
    const auto protocol = socket.local_endpoint().protocol();
    const auto handle = socket.release();
    return beast::tcp_stream(asio::ip::tcp::socket(strand, protocol, handle));
}

}  // namespace

WebSocketTransport::WebSocketTransport(beast::tcp_stream stream, Strand strand,
                                       std::size_t max_message)
    : ws_(std::in_place, onto_strand(std::move(stream), strand)), close_deadline_(strand) {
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

void WebSocketTransport::write(EnginePacket packet) {
    if (closing_ || finished_) return;
    queue_.push_back(std::move(packet));
    if (!writing_) write_front();
}

void WebSocketTransport::write_front() {
    static constexpr std::array<char, 7> type_digits = {'0', '1', '2', '3', '4', '5', '6'};
    const auto& packet = queue_.front();
    writing_ = true;
    ws_->text(!packet.binary);
    const auto type_index = static_cast<std::size_t>(static_cast<char>(packet.type) - '0');
    const std::array<asio::const_buffer, 2> frame = {
        packet.binary ? asio::const_buffer() : asio::buffer(&type_digits[type_index], 1),
        asio::buffer(packet.data())};
    ws_->async_write(frame, [self = shared_from_this()](beast::error_code ec, std::size_t) {
        self->writing_ = false;
        const auto size = self->queue_.front().size();
        self->queue_.pop_front();
        if (self->on_written_) self->on_written_(size);
        if (ec || !self->ws_) return self->abort();
        if (!self->queue_.empty()) return self->write_front();
        if (self->closing_) self->close_handshake();
    });
}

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
    if (!writing_) close_handshake();
}

void WebSocketTransport::close_handshake() {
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
