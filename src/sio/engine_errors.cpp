#include "sio/engine_errors.hpp"

#include <array>

namespace sio {

web::Response engine_error_response(EngineError error) {
    static constexpr std::array<const char*, 6> messages = {
        "Transport unknown", "Session ID unknown", "Bad handshake method",
        "Bad request",       "Forbidden",          "Unsupported protocol version"};
    const auto code = static_cast<int>(error);
    return web::json_response(
        error == EngineError::forbidden ? web::http::status::forbidden
                                        : web::http::status::bad_request,
        {{"code", code}, {"message", messages[static_cast<std::size_t>(code)]}});
}

}  // namespace sio
