#include "app/auth_token.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace app {
namespace {

web::Request with_authorization(const std::optional<std::string>& value) {
    web::Request request{web::http::verb::get, "/scan_hardware", 11};
    if (value) request.set(web::http::field::authorization, *value);
    return request;
}

TEST(GetAuthToken, TakesTheSecondOfExactlyTwoParts) {
    const struct {
        std::optional<std::string> header;
        std::optional<std::string> token;  // none: refused
    } cases[] = {
        {"Bearer abc.def", "abc.def"},
        {"token xyz", "xyz"},  // the scheme word is not examined
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"Bearer", std::nullopt},       // one part
        {"Bearer  abc", std::nullopt},  // two spaces: three parts
        {"Bearer abc extra", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header.value_or("<absent>"));
        const auto request = with_authorization(c.header);
        if (c.token) {
            EXPECT_EQ(get_auth_token(request), *c.token);
        } else {
            EXPECT_THROW(
                {
                    try {
                        get_auth_token(request);
                    } catch (const UnauthorizedError& error) {
                        EXPECT_STREQ(error.what(), "Unauthorized");
                        throw;
                    }
                },
                UnauthorizedError);
        }
    }
}

}  // namespace
}  // namespace app
