#pragma once
// Cross-origin answers: which origins' pages may call the server, and the headers that let
// them read the answers.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "web/responses.hpp"

namespace web {

// "scheme://host[:port]" normalised: scheme and host lower-case, the scheme's default
// port dropped (80 for http and ws, 443 for https and wss); none for anything else, a path
// included. "null" and other opaque origins are none.
std::optional<std::string> normalise_origin(std::string_view origin);
// The origin of an absolute URL ("https://app.example/x" gives "https://app.example").
std::optional<std::string> origin_of_url(std::string_view url);

// The origins whose pages may call the server: their answers carry the cross-origin
// headers and their state-changing requests are served. Requests without an Origin header
// are admitted unless their Sec-Fetch-Site header says they come from another site's page.
class OriginPolicy {
  public:
    // Allows every origin.
    OriginPolicy() = default;
    // Allows only these; each must be an origin (std::invalid_argument otherwise).
    explicit OriginPolicy(const std::vector<std::string>& origins);

    bool allows(std::string_view origin) const;
    // True for a request from an allowed origin, or without an Origin header and not marked
    // by Sec-Fetch-Site as coming from another site ("cross-site", "same-site").
    bool admits(const Request& request) const;
    bool allows_any() const { return !allowed_; }
    // The allowed origins, normalised; empty when every origin is allowed.
    std::vector<std::string> origins() const;

  private:
    std::optional<std::set<std::string>> allowed_;  // none: every origin
};

// A request from a page that may change something on the server: any method but GET,
// HEAD and OPTIONS.
bool is_state_changing(const Request& request);
// An OPTIONS request that asks whether a cross-origin call may be made.
bool is_preflight(const Request& request);
// 204 listing the methods and echoing the headers the caller asked for.
Response preflight_response(const Request& request);
// Lets the request's origin read the response when the policy allows it.
void allow_origin(const OriginPolicy& policy, const Request& request, Response& response);

}  // namespace web
