#pragma once
// Ready-made answers for route handlers and mounted protocols.

// clang-format off
#include <utility>  // before Asio: its 1.74 headers use std::exchange without it
// clang-format on
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace web {

namespace http = boost::beast::http;

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

// Compact JSON in the order the keys were inserted.
Response json_response(http::status status, const nlohmann::ordered_json& body);
Response text_response(http::status status, std::string body,
                       std::string_view content_type = "text/plain; charset=utf-8");
Response empty_response(http::status status);
// 302 Found.
Response redirect(std::string_view location);
// A small HTML page naming only the status, for refusals and failures.
Response error_page(http::status status);

}  // namespace web
