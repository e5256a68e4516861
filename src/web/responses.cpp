#include "web/responses.hpp"

namespace web {

Response json_response(http::status status, const nlohmann::ordered_json& body) {
    return text_response(status, body.dump(), "application/json");
}

Response text_response(http::status status, std::string body, std::string_view content_type) {
    Response response{status, 11};
    response.set(http::field::content_type,
                 boost::beast::string_view(content_type.data(), content_type.size()));
    response.body() = std::move(body);
    return response;
}

Response empty_response(http::status status) { return Response{status, 11}; }

Response redirect(std::string_view location) {
    Response response{http::status::found, 11};
    response.set(http::field::location,
                 boost::beast::string_view(location.data(), location.size()));
    return response;
}

Response error_page(http::status status) {
    const auto reason = std::string(http::obsolete_reason(status));
    const auto title = std::to_string(static_cast<unsigned>(status)) + " " + reason;
    return text_response(status,
                         "<!doctype html>\n<html lang=\"en\">\n<title>" + title + "</title>\n<h1>" +
                             reason + "</h1>\n</html>\n",
                         "text/html; charset=utf-8");
}

}  // namespace web
