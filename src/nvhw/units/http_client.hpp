#pragma once
// JSON posts to the product's backend over libcurl, always with time limits.

#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace nvhw {

struct HttpTimeouts {
    std::chrono::milliseconds connect{5000};  // to establish the connection
    std::chrono::milliseconds total{20000};   // for the whole exchange, connecting included
};

struct HttpResponse {
    long status_code;
    std::string body;
};

// No answer came: refused or unreachable host, unresolved name, time-out, a reply larger
// than MAX_REPLY_SIZE. The message says which; it never carries the bearer token.
class HttpRequestError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

inline constexpr std::size_t MAX_REPLY_SIZE = 8 * 1024 * 1024;

// POSTs `body` to `url` (http or https) as JSON, with "Authorization: Bearer <token>", and
// gives back the answer whatever its status. Redirects are not followed. Throws
// HttpRequestError, and std::invalid_argument for a token holding control characters.
HttpResponse post_json(const std::string& url, const std::string& body,
                       std::string_view bearer_token, const HttpTimeouts& timeouts = {});

}  // namespace nvhw
