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

// Why no answer came.
enum class HttpFailure {
    no_connection,  // refused or unreachable host, unresolved name, unusable URL
    timed_out,      // connecting or the whole exchange took longer than its limit
    broken_off,     // connected, but the exchange broke or the reply was unreadable or too large
};

// No answer came. The message says why; it never carries the bearer token.
class HttpRequestError : public std::runtime_error {
  public:
    HttpRequestError(HttpFailure failure, const std::string& message)
        : std::runtime_error(message), failure_(failure) {}

    HttpFailure failure() const noexcept { return failure_; }

  private:
    HttpFailure failure_;
};

inline constexpr std::size_t MAX_REPLY_SIZE = 8 * 1024 * 1024;
inline constexpr long MAX_REDIRECTS = 5;

// POSTs `body` to `url` (http or https) as JSON, with "Authorization: Bearer <token>", and
// gives back the answer whatever its status. Blanks and other bytes a URL cannot carry as
// they are (a percent-decoded URL) are sent percent-encoded. Up to MAX_REDIRECTS redirects to
// http or https URLs are followed (a 301, 302 or 303 turns the POST into a GET; a 307 or 308
// keeps it); the token goes with them only while host, port and scheme stay the same. Throws
// HttpRequestError (also for a redirect beyond the limit or to another scheme), and
// std::invalid_argument for a token holding control characters.
HttpResponse post_json(const std::string& url, const std::string& body,
                       std::string_view bearer_token, const HttpTimeouts& timeouts = {});

}  // namespace nvhw
