#pragma once
// The byte stream under a server's WebSocket. Reads pass straight through. Writes queue in
// order, both Beast's own (the handshake answer, pongs, the close frame) and the data frames
// framed here from shared packet buffers, and everything queued leaves in one gathered
// write each time the previous one completes. Used on one strand only.

#include <array>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "sio/engine_packet.hpp"

namespace sio {

namespace asio = boost::asio;
namespace beast = boost::beast;

class GatheringStream {
  public:
    using next_layer_type = beast::tcp_stream;
    using executor_type = next_layer_type::executor_type;
    // The total size of the packets (as EnginePacket::size counts them) that left in one
    // write, and how the write ended.
    using OnSent = std::function<void(std::size_t packet_bytes, beast::error_code ec)>;

    explicit GatheringStream(beast::tcp_stream stream);

    executor_type get_executor() { return state_->stream.get_executor(); }
    next_layer_type& next_layer() { return state_->stream; }

    void set_on_sent(OnSent on_sent) { state_->on_sent = std::move(on_sent); }
    // Queues one unmasked final frame: a text frame of the type digit and the data, or a
    // binary frame of the data. Call flush() after queueing a batch.
    void queue_frame(const EnginePacket& packet);
    // Starts writing what is queued unless a write is under way (it writes the rest next).
    void flush() { state_->flush(); }

    template <class MutableBuffers, class Handler>
    auto async_read_some(const MutableBuffers& buffers, Handler&& handler) {
        return state_->stream.async_read_some(buffers, std::forward<Handler>(handler));
    }

    // Beast's writes: queued behind the frames before them and reported whole.
    template <class ConstBuffers, class Handler>
    auto async_write_some(const ConstBuffers& buffers, Handler&& handler) {
        return asio::async_initiate<Handler, void(beast::error_code, std::size_t)>(
            [state = state_](auto handler, const ConstBuffers& buffers) {
                Entry entry;
                for (const auto buffer : beast::buffers_range_ref(buffers)) {
                    entry.borrowed.push_back(buffer);
                    entry.borrowed_size += buffer.size();
                }
                entry.completion = std::make_unique<CompletionOf<decltype(handler)>>(
                    std::move(handler), state->stream.get_executor());
                state->queue(std::move(entry));
            },
            handler, buffers);
    }

  private:
    struct Completion {
        virtual ~Completion() = default;
        virtual void complete(beast::error_code ec, std::size_t size) = 0;
    };
    template <class Handler>
    struct CompletionOf final : Completion {
        CompletionOf(Handler h, const executor_type& io)
            : handler(std::move(h)), executor(asio::get_associated_executor(handler, io)) {}
        void complete(beast::error_code ec, std::size_t size) override {
            asio::dispatch(executor, beast::bind_front_handler(std::move(handler), ec, size));
        }
        Handler handler;
        asio::associated_executor_t<Handler, executor_type> executor;
    };

    struct Entry {
        // A frame: its header (with the type digit of a text packet) and the shared data.
        std::array<char, 11> header{};
        std::uint8_t header_size = 0;
        std::shared_ptr<const std::string> payload;
        std::size_t packet_size = 0;
        // A write of Beast's: its buffers, alive until its completion runs.
        std::vector<asio::const_buffer> borrowed;
        std::size_t borrowed_size = 0;
        std::unique_ptr<Completion> completion;
    };

    // Shared with the write in flight, which may outlive the stream object.
    struct State : std::enable_shared_from_this<State> {
        explicit State(beast::tcp_stream s) : stream(std::move(s)) {}
        void queue(Entry entry);
        void flush();
        void on_written(beast::error_code ec);

        beast::tcp_stream stream;
        OnSent on_sent;
        std::vector<Entry> queued;
        std::vector<Entry> writing;
        std::vector<asio::const_buffer> iov;
        bool busy = false;
        beast::error_code failure;  // once a write failed, every later one fails with it
    };

    std::shared_ptr<State> state_;
};

// Beast closes the connection through these after the close handshake.
template <class Handler>
void async_teardown(beast::role_type role, GatheringStream& stream, Handler&& handler) {
    beast::websocket::async_teardown(role, stream.next_layer().socket(),
                                     std::forward<Handler>(handler));
}
void teardown(beast::role_type role, GatheringStream& stream, beast::error_code& ec);

}  // namespace sio
