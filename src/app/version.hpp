#pragma once

#include <string_view>

namespace app {

// The service's version, reported by the health check and sent with every action.
inline constexpr std::string_view VERSION = "4.3.2";

// Front-end URL used when the command line names none.
inline constexpr std::string_view DEFAULT_FE_URL = LV_DEFAULT_FE_URL;

}  // namespace app
