#pragma once
// Standard Base64 (RFC 4648 alphabet, with padding), as Engine.IO uses it for binary
// packets inside polling payloads.

#include <string>
#include <string_view>

namespace sio {

std::string base64_encode(std::string_view bytes);
// Throws ProtocolError on characters outside the alphabet or a bad length.
std::string base64_decode(std::string_view text);

}  // namespace sio
