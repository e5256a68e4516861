#pragma once

#include <string_view>

namespace lv {

// The service's version: sent with every submission and reported by the health check.
inline constexpr std::string_view SERVICE_VERSION = "4.3.2";

}  // namespace lv
