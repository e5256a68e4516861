#include "web/cors.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <stdexcept>

namespace web {

namespace {

std::string lower(std::string_view text) {
    std::string lowered(text);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lowered;
}

bool is_scheme(std::string_view scheme) {
    return !scheme.empty() && std::isalpha(static_cast<unsigned char>(scheme.front())) &&
           std::all_of(scheme.begin(), scheme.end(), [](unsigned char c) {
               return std::isalnum(c) || c == '+' || c == '-' || c == '.';
           });
}

bool is_host(std::string_view host) {
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {  // an IPv6 literal
        return std::all_of(host.begin() + 1, host.end() - 1, [](unsigned char c) {
            return std::isxdigit(c) || c == ':' || c == '.';
        });
    }
    return !host.empty() && std::all_of(host.begin(), host.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '-' || c == '.' || c == '_';
    });
}

std::optional<unsigned> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    return std::nullopt;
}

}  // namespace

std::optional<std::string> normalise_origin(std::string_view origin) {
    const auto separator = origin.find("://");
    if (separator == std::string_view::npos) return std::nullopt;
    const auto scheme = lower(origin.substr(0, separator));
    auto authority = origin.substr(separator + 3);
    std::optional<unsigned> port;
    // The port follows the last colon, unless that colon is inside an IPv6 literal.
    const auto colon = authority.rfind(':');
    if (colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
        const auto digits = authority.substr(colon + 1);
        unsigned value = 0;
        const auto [end, error] =
            std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
            value > 65535) {
            return std::nullopt;
        }
        port = value;
        authority = authority.substr(0, colon);
    }
    const auto host = lower(authority);
    if (!is_scheme(scheme) || !is_host(host)) return std::nullopt;
    std::string normalised = scheme + "://" + host;
    if (port && port != default_port(scheme)) normalised += ":" + std::to_string(*port);
    return normalised;
}

std::optional<std::string> origin_of_url(std::string_view url) {
    const auto separator = url.find("://");
    if (separator == std::string_view::npos) return std::nullopt;
    const auto end = url.find_first_of("/?#", separator + 3);
    return normalise_origin(url.substr(0, end));
}

OriginPolicy::OriginPolicy(const std::vector<std::string>& origins)
    : allowed_(std::set<std::string>{}) {
    for (const auto& origin : origins) {
        const auto normalised = normalise_origin(origin);
        if (!normalised) throw std::invalid_argument("not an origin: '" + origin + "'");
        allowed_->insert(*normalised);
    }
}

bool OriginPolicy::allows(std::string_view origin) const {
    if (!allowed_) return true;
    const auto normalised = normalise_origin(origin);
    return normalised && allowed_->contains(*normalised);
}

bool OriginPolicy::admits(const Request& request) const {
    const auto origin = request.find(http::field::origin);
    if (origin != request.end()) {
        const auto value = origin->value();
        return allows(std::string_view(value.data(), value.size()));
    }
    // Browsers leave Origin out of some requests of other sites' pages (a GET for an image),
    // and say where each came from in Sec-Fetch-Site.
    const auto site = request["Sec-Fetch-Site"];
    return allows_any() || (site != "cross-site" && site != "same-site");
}

std::vector<std::string> OriginPolicy::origins() const {
    return allowed_ ? std::vector<std::string>(allowed_->begin(), allowed_->end())
                    : std::vector<std::string>{};
}

bool is_state_changing(const Request& request) {
    const auto method = request.method();
    return method != http::verb::get && method != http::verb::head && method != http::verb::options;
}

bool is_preflight(const Request& request) {
    return request.method() == http::verb::options &&
           request.count(http::field::access_control_request_method) > 0;
}

Response preflight_response(const Request& request) {
    auto response = empty_response(http::status::no_content);
    response.set(http::field::access_control_allow_methods,
                 "GET, HEAD, POST, OPTIONS, PUT, PATCH, DELETE");
    const auto headers = request[http::field::access_control_request_headers];
    if (!headers.empty()) response.set(http::field::access_control_allow_headers, headers);
    return response;
}

void allow_origin(const OriginPolicy& policy, const Request& request, Response& response) {
    const auto origin = request[http::field::origin];
    if (origin.empty()) return;
    // The answer depends on the Origin header whether or not it is allowed.
    const auto vary = response[http::field::vary];
    if (vary.empty()) {
        response.set(http::field::vary, "Origin");
    } else if (vary.find("Origin") == boost::beast::string_view::npos) {
        response.set(http::field::vary, std::string(vary) + ", Origin");
    }
    if (!policy.allows(std::string_view(origin.data(), origin.size()))) return;
    response.set(http::field::access_control_allow_origin, origin);
    response.set(http::field::access_control_allow_credentials, "true");
}

}  // namespace web
