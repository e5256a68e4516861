#include "web/cors.hpp"

namespace web {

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

void allow_origin(const Request& request, Response& response) {
    const auto origin = request[http::field::origin];
    if (origin.empty()) return;
    response.set(http::field::access_control_allow_origin, origin);
    response.set(http::field::access_control_allow_credentials, "true");
    const auto vary = response[http::field::vary];
    if (vary.empty()) {
        response.set(http::field::vary, "Origin");
    } else if (vary.find("Origin") == boost::beast::string_view::npos) {
        response.set(http::field::vary, std::string(vary) + ", Origin");
    }
}

}  // namespace web
