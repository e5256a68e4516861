#pragma once
// Cross-origin answers: every caller's own origin is allowed, with credentials.

#include "web/responses.hpp"

namespace web {

// An OPTIONS request that asks whether a cross-origin call may be made.
bool is_preflight(const Request& request);
// 204 listing the methods and echoing the headers the caller asked for.
Response preflight_response(const Request& request);
// Lets the request's origin (if it named one) read the response.
void allow_origin(const Request& request, Response& response);

}  // namespace web
