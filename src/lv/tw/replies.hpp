#pragma once
// The controller's replies: cutting them out of the bytes received, and reading their members.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace lv::tw {

// Bytes received and not yet taken as a reply. Replies do not nest, so a frame ends at the
// first "}" and begins at the last "{" before it.
class ReplyBuffer {
  public:
    // Past `limit` bytes the oldest are dropped, so a controller that floods the line
    // without ever closing a reply costs bounded memory.
    explicit ReplyBuffer(std::size_t limit = 64 * 1024) : limit_(limit) {}

    // Adds bytes; true when old bytes had to be dropped to keep within the limit.
    bool append(std::string_view bytes);
    // The first frame, "{" through "}"; everything up to that "}" leaves the buffer. None
    // when no "}" has come, or when no "{" precedes it (the bytes up to it are dropped).
    std::optional<std::string> take_frame();

    std::size_t size() const { return bytes_.size(); }

  private:
    std::size_t limit_;
    std::string bytes_;
};

// The bytes as a Python bytes literal shows them: b'{"xp":1.5,}', with \xNN for bytes that
// are not printable ASCII.
std::string byte_literal(std::string_view bytes);

// Whether a reply's member is set: true, or a number other than 0.
bool reply_flag(const nlohmann::json& reply, std::string_view key);
// A reply's member as a number; none when it is missing or not a number.
std::optional<double> reply_number(const nlohmann::json& reply, std::string_view key);

}  // namespace lv::tw
