#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace sio {

// Objects keep their key order on the wire; byte buffers are binary values.
using Json = nlohmann::ordered_json;

// Compact JSON as JSON.stringify writes it; invalid UTF-8 becomes U+FFFD.
std::string to_json_text(const Json& value);

// A byte buffer as a JSON binary value (sent as a Socket.IO attachment).
Json binary(std::string_view bytes);

}  // namespace sio
