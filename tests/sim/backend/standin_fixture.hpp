#pragma once
// A stand-in backend per test, called over HTTP with libcurl.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "curl_client.hpp"
#include "sim/backend/standin_backend.hpp"
#include "support/bearer_token.hpp"

namespace sim::backend::testing {

using nlohmann::ordered_json;

using support::bearer_token;

// A call with the test token, as the service makes them.
inline Call authorized_call(const StandinBackend& backend, const std::string& endpoint,
                            const ordered_json& body) {
    return {.url = backend.base_url() + endpoint,
            .body = body.dump(),
            .authorization = std::string("Bearer ") + bearer_token};
}

class StandinTest : public ::testing::Test {
  protected:
    explicit StandinTest(StandinOptions options = {}) : backend(std::move(options)) {}

    Reply post(const std::string& endpoint, const ordered_json& body) {
        return send(authorized_call(backend, endpoint, body));
    }
    Reply post(const std::string& endpoint, const ordered_json& body,
               std::optional<std::string> authorization) {
        auto call = authorized_call(backend, endpoint, body);
        call.authorization = std::move(authorization);
        return send(call);
    }

    StandinBackend backend;
};

}  // namespace sim::backend::testing
