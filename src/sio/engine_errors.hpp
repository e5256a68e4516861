#pragma once

#include "web/server.hpp"

namespace sio {

// The error codes Engine.IO answers failed requests with.
enum class EngineError {
    unknown_transport = 0,
    unknown_sid = 1,
    bad_handshake_method = 2,
    bad_request = 3,
    forbidden = 4,
    unsupported_protocol_version = 5,
};

// 400 (403 for `forbidden`) with {"code":N,"message":"..."}.
web::Response engine_error_response(EngineError error);

}  // namespace sio
