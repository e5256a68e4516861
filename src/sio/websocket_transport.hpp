#pragma once
// One WebSocket carrying Engine.IO packets: text packets as text frames, binary
// messages as raw binary frames. Runs on the strand of the session that owns it; every
// member function must be called on that strand.

#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sio/engine_packet.hpp"
#include "sio/gathering_stream.hpp"

namespace sio {

namespace asio = boost::asio;
namespace beast = boost::beast;
using Strand = asio::strand<asio::any_io_executor>;

class WebSocketTransport : public std::enable_shared_from_this<WebSocketTransport> {
  public:
    using Stream = beast::websocket::stream<GatheringStream>;
    using Request = beast::http::request<beast::http::string_body>;
    struct Handlers {
        // A text frame holds one encoded packet; a binary frame is one binary message.
        std::function<void(std::string data, bool text)> on_frame;
        std::function<void()> on_closed;  // once, when the socket is gone
    };

    // Takes over the socket of an upgrade request, moving it onto the given strand.
    WebSocketTransport(beast::tcp_stream stream, Strand strand, std::size_t max_message);

    // Completes the WebSocket handshake; `cookie` (when not empty) goes out as Set-Cookie.
    void accept(const Request& request, std::string cookie,
                std::function<void(bool accepted)> done);
    // Starts reading; packets and the closing go to the handlers.
    void start(Handlers handlers);
    void set_handlers(Handlers handlers) { handlers_ = std::move(handlers); }
    // `on_written` receives the size of the packets that left, after each write.
    void set_on_written(std::function<void(std::size_t)> on_written) {
        on_written_ = std::move(on_written);
    }

    // Everything given before the current write completes leaves in the next one.
    void write(const EnginePacket& packet);
    void write(const std::vector<EnginePacket>& packets);
    // Sends what is queued, then the close handshake; a peer that does not take it
    // within a few seconds is cut off.
    void close();
    // Drops the connection at once, for peers that stopped reading.
    void abort();

  private:
    void read();
    void finish();

    // Dropped when the close runs out of time, with the operations it holds (see close()).
    std::optional<Stream> ws_;
    beast::flat_buffer buffer_;
    asio::steady_timer close_deadline_;
    Handlers handlers_;
    std::function<void(std::size_t)> on_written_;
    bool closing_ = false;
    bool finished_ = false;
};

}  // namespace sio
