#include "tagwire/core/frame_buffer.hpp"

#include <algorithm>

#include "nvhw/valid_utf8.hpp"
#include "tagwire/core/protocol.hpp"

namespace tagwire {

FrameBuffer::Taken FrameBuffer::append(std::string_view bytes) {
    Taken taken;
    const std::string text = nvhw::valid_utf8(bytes, "");
    // The buffer never holds more than the limit: text is taken in as far as there is room,
    // and a full buffer (which holds no complete frame) gives up its oldest bytes.
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t room = limit_ - buffer_.size();
        if (room == 0) {
            room = std::min(limit_, text.size() - pos);
            buffer_.erase(0, room);
            taken.dropped += room;
            if (!overflowing_) taken.overflow_began = true;
            overflowing_ = true;
        }
        const std::size_t count = std::min(room, text.size() - pos);
        buffer_.append(text, pos, count);
        pos += count;
        take_frames(taken.messages);
    }
    return taken;
}

void FrameBuffer::take_frames(std::vector<std::string>& messages) {
    for (;;) {
        const auto start = buffer_.find(MESSAGE_START);
        if (start == std::string::npos) return;
        const auto end = buffer_.find(MESSAGE_END, start);
        if (end == std::string::npos) return;
        std::string message = buffer_.substr(start + 1, end - start - 1);
        buffer_.erase(0, end + 1);
        overflowing_ = false;
        if (!message.empty()) messages.push_back(std::move(message));
    }
}

}  // namespace tagwire
