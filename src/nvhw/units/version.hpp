#pragma once

#include <string_view>

namespace nvhw {

// The version of the unit framework (units, manager, discovery).
inline constexpr std::string_view FRAMEWORK_VERSION = "0.1.2";

}  // namespace nvhw
