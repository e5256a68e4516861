#pragma once
// Cutting the reader's byte stream into message bodies: a body is what lies between a start
// byte and the first end byte after it; whatever precedes the start byte is dropped with the
// frame.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tagwire {

class FrameBuffer {
  public:
    // Far above any real frame: a line that never completes one cannot grow the buffer past
    // it, and no body of that size or more is ever delivered.
    static constexpr std::size_t DEFAULT_LIMIT = 64 * 1024;

    struct Taken {
        std::vector<std::string> messages;  // complete, non-empty bodies, in order
        std::size_t dropped = 0;            // oldest bytes dropped to stay within the limit
        bool overflow_began = false;        // a first drop since the last complete frame
    };

    explicit FrameBuffer(std::size_t limit = DEFAULT_LIMIT) : limit_(limit) {}

    // Appends received bytes, less those that are not valid UTF-8, and takes every complete
    // frame out.
    Taken append(std::string_view bytes);
    const std::string& pending() const { return buffer_; }

  private:
    void take_frames(std::vector<std::string>& messages);

    std::string buffer_;
    std::size_t limit_;
    bool overflowing_ = false;
};

}  // namespace tagwire
