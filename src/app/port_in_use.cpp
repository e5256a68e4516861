#include "app/port_in_use.hpp"

#include <fmt/format.h>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <system_error>

namespace app {

bool is_port_in_use(const std::exception& error) {
    if (const auto* failure = dynamic_cast<const boost::system::system_error*>(&error)) {
        return failure->code() == boost::asio::error::address_in_use;
    }
    if (const auto* failure = dynamic_cast<const std::system_error*>(&error)) {
        return failure->code() == std::errc::address_in_use;
    }
    return false;
}

std::string port_in_use_message(std::uint16_t port, std::string_view option) {
    return fmt::format("Port {} is already in use; start with {} to use another.", port, option);
}

}  // namespace app
