#pragma once

#include <string_view>

#include "lv/version.hpp"

namespace app {

using lv::SERVICE_VERSION;

// Front-end URL used when the command line names none.
inline constexpr std::string_view DEFAULT_FE_URL = LV_DEFAULT_FE_URL;
// The backend's version-2 API root, for hardware scans that name no backend.
inline constexpr std::string_view DEFAULT_BACKEND_URL = LV_DEFAULT_BACKEND_URL;

}  // namespace app
