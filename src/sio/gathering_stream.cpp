#include "sio/gathering_stream.hpp"

#include <boost/asio/write.hpp>
#include <span>

namespace sio {
namespace {

// A server's frame header: final, unmasked, the opcode and the payload length.
std::uint8_t write_frame_header(char* out, bool text, std::size_t size) {
    out[0] = static_cast<char>(0x80 | (text ? 0x1 : 0x2));
    if (size < 126) {
        out[1] = static_cast<char>(size);
        return 2;
    }
    const int length_bytes = size <= 0xffff ? 2 : 8;
    out[1] = static_cast<char>(length_bytes == 2 ? 126 : 127);
    for (int i = 0; i < length_bytes; ++i)
        out[2 + i] = static_cast<char>(size >> (8 * (length_bytes - 1 - i)));
    return static_cast<std::uint8_t>(2 + length_bytes);
}

}  // namespace

GatheringStream::GatheringStream(beast::tcp_stream stream)
    : state_(std::make_shared<State>(std::move(stream))) {}

void GatheringStream::queue_frame(const EnginePacket& packet) {
    Entry entry;
    const auto data_size = packet.data().size();
    entry.header_size =
        write_frame_header(entry.header.data(), !packet.binary, data_size + !packet.binary);
    if (!packet.binary) entry.header[entry.header_size++] = static_cast<char>(packet.type);
    entry.payload = packet.payload;
    entry.packet_size = packet.size();
    state_->queue(std::move(entry));
}

void teardown(beast::role_type role, GatheringStream& stream, beast::error_code& ec) {
    beast::websocket::teardown(role, stream.next_layer().socket(), ec);
}

void GatheringStream::State::queue(Entry entry) {
    if (failure) {
        if (entry.completion) {
            asio::post(stream.get_executor(), [completion = std::move(entry.completion),
                                               ec = failure] { completion->complete(ec, 0); });
        }
        return;
    }
    const bool from_beast = entry.completion != nullptr;
    queued.push_back(std::move(entry));
    // Beast waits for its write; frames wait for flush() so that a batch leaves together.
    if (from_beast) flush();
}

void GatheringStream::State::flush() {
    if (busy || queued.empty()) return;
    busy = true;
    writing.swap(queued);
    iov.clear();
    for (const auto& entry : writing) {
        if (entry.completion) {
            iov.insert(iov.end(), entry.borrowed.begin(), entry.borrowed.end());
        } else {
            iov.emplace_back(entry.header.data(), entry.header_size);
            if (entry.payload && !entry.payload->empty())
                iov.push_back(asio::buffer(*entry.payload));
        }
    }
    asio::async_write(
        stream, std::span<const asio::const_buffer>(iov),
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_written(ec); });
}

void GatheringStream::State::on_written(beast::error_code ec) {
    auto done = std::exchange(writing, {});
    busy = false;
    if (ec && !failure) failure = ec;
    std::size_t packet_bytes = 0;
    // Completions may queue more (Beast's close after its last frame); flush() below sends it.
    for (auto& entry : done) {
        packet_bytes += entry.packet_size;
        if (entry.completion) entry.completion->complete(ec, ec ? 0 : entry.borrowed_size);
    }
    if (on_sent && (packet_bytes > 0 || ec)) on_sent(packet_bytes, ec);
    if (ec) {
        for (auto& entry : std::exchange(queued, {}))
            if (entry.completion) entry.completion->complete(ec, 0);
        return;
    }
    // Reuse the vector's storage for the next batch.
    done.clear();
    if (writing.empty()) writing.swap(done);
    flush();
}

}  // namespace sio
