#pragma once
// A small libcurl client for talking to the stand-in backend as the service does.

#include <curl/curl.h>

#include <chrono>
#include <optional>
#include <string>

namespace sim::backend::testing {

struct Reply {
    CURLcode error = CURLE_OK;
    long status = 0;
    std::string content_type;
    std::string body;
};

struct Call {
    std::string url{};
    std::string body{};
    std::optional<std::string> authorization{};  // the whole header value, e.g. "Bearer abc"
    std::chrono::milliseconds timeout = std::chrono::seconds(5);
    std::string method = "POST";
};

Reply send(const Call& call);

}  // namespace sim::backend::testing
