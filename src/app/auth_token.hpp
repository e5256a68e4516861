#pragma once
// The bearer token of a request, passed through to the backend unexamined.

#include <stdexcept>
#include <string>

#include "web/responses.hpp"

namespace app {

// No usable Authorization header. The routes let it through, so the request ends with 500.
class UnauthorizedError : public std::runtime_error {
  public:
    UnauthorizedError() : std::runtime_error("Unauthorized") {}
};

// The second of exactly two parts of the Authorization header split at every single space
// ("Bearer <token>"; the scheme word is not examined). Throws UnauthorizedError when the
// header is absent or empty or does not split into two parts. Never log the result.
std::string get_auth_token(const web::Request& request);

}  // namespace app
