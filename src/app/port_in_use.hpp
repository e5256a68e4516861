#pragma once
// A port that another program already listens on, said in words.

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace app {

// Whether `error` is a listener's failure to bind because its address is taken.
bool is_port_in_use(const std::exception& error);

// "Port 5000 is already in use; start with --port to use another.", naming the command-line
// `option` that moves the port.
std::string port_in_use_message(std::uint16_t port, std::string_view option);

}  // namespace app
