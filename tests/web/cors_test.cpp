#include "web/cors.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace {

TEST(NormaliseOrigin, ComparesSchemeAndHostWithoutCaseAndDefaultPorts) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"https://app.example", "https://app.example"},
        {"HTTPS://App.Example:443", "https://app.example"},
        {"http://Host:80", "http://host"},
        {"http://host:443", "http://host:443"},
        {"https://host:80", "https://host:80"},
        {"http://127.0.0.1:05000", "http://127.0.0.1:5000"},
        {"http://[::1]:5000", "http://[::1]:5000"},
        {"http://[::1]", "http://[::1]"},
        {"null", std::nullopt},
        {"", std::nullopt},
        {"app.example", std::nullopt},
        {"https://app.example/", std::nullopt},
        {"https://app.example/path", std::nullopt},
        {"https://user@app.example", std::nullopt},
        {"https://", std::nullopt},
        {"https://:443", std::nullopt},
        {"https://host:", std::nullopt},
        {"https://host:65536", std::nullopt},
        {"https://host:8x", std::nullopt},
        {"1http://host", std::nullopt},
    };
    for (const auto& [origin, normalised] : cases) {
        EXPECT_EQ(web::normalise_origin(origin), normalised) << origin;
    }
}

TEST(OriginOfUrl, DropsPathQueryAndFragment) {
    EXPECT_EQ(web::origin_of_url("https://App.example:443/app/index.html?x=1#top"),
              "https://app.example");
    EXPECT_EQ(web::origin_of_url("http://host:8080?x"), "http://host:8080");
    EXPECT_EQ(web::origin_of_url("not a url"), std::nullopt);
}

TEST(OriginPolicy, AllowsOnlyItsOriginsUnlessOpen) {
    const web::OriginPolicy policy({"https://App.example", "http://localhost:5000"});
    EXPECT_TRUE(policy.allows("https://app.example:443"));
    EXPECT_TRUE(policy.allows("http://LOCALHOST:5000"));
    EXPECT_FALSE(policy.allows("http://localhost:5001"));
    EXPECT_FALSE(policy.allows("null"));
    EXPECT_FALSE(web::OriginPolicy(std::vector<std::string>{}).allows("https://app.example"));
    EXPECT_TRUE(web::OriginPolicy().allows("null"));
    EXPECT_THROW(web::OriginPolicy({"https://app.example/"}), std::invalid_argument);

    // (Origin, Sec-Fetch-Site, admitted by the policy, admitted when every origin is allowed)
    const std::vector<std::tuple<const char*, const char*, bool, bool>> cases{
        {nullptr, nullptr, true, true},  // not from a browser's page
        {nullptr, "same-origin", true, true},
        {nullptr, "none", true, true},  // typed in or bookmarked
        {nullptr, "cross-site", false, true},
        {nullptr, "same-site", false, true},
        {"https://elsewhere.example", nullptr, false, true},
        {"https://elsewhere.example", "same-origin", false, true},
        {"https://app.example", "cross-site", true, true},
    };
    for (const auto& [origin, site, admitted, admitted_when_open] : cases) {
        web::Request request(web::http::verb::post, "/action", 11);
        if (origin) request.set(web::http::field::origin, origin);
        if (site) request.set("Sec-Fetch-Site", site);
        EXPECT_EQ(policy.admits(request), admitted)
            << (origin ? origin : "-") << " " << (site ? site : "-");
        EXPECT_EQ(web::OriginPolicy().admits(request), admitted_when_open);
    }
}

}  // namespace
