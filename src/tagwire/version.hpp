#pragma once

#include <string_view>

namespace tagwire {

inline constexpr std::string_view VERSION = "0.5.8";

}  // namespace tagwire
