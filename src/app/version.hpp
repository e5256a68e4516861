#pragma once

#include <string_view>

#include "lv/version.hpp"

namespace app {

using lv::SERVICE_VERSION;

// Front-end URL used when the command line names none.
inline constexpr std::string_view DEFAULT_FE_URL = LV_DEFAULT_FE_URL;

}  // namespace app
