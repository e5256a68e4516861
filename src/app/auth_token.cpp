#include "app/auth_token.hpp"

#include <string_view>

namespace app {

std::string get_auth_token(const web::Request& request) {
    const auto field = request[web::http::field::authorization];
    const std::string_view header(field.data(), field.size());
    const auto space = header.find(' ');
    // Two parts: one space, so "Bearer  token" (two spaces) has three and fails.
    if (header.empty() || space == std::string_view::npos ||
        header.find(' ', space + 1) != std::string_view::npos) {
        throw UnauthorizedError();
    }
    return std::string(header.substr(space + 1));
}

}  // namespace app
