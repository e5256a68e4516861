#pragma once
// The camera exposure of an action: the stone type's factor on the unit's base exposure.

#include <array>
#include <string_view>

namespace lv {

struct StoneTypeExposure {
    std::string_view stone_type;  // lower case, as the stone type record gives it
    double factor;
};

inline constexpr std::array<StoneTypeExposure, 5> STONE_TYPE_EXPOSURE_LOOKUP{{
    {"diamond", 1},
    {"cubic zirconia", 1.28},
    {"sapphire", 2.25},
    {"ruby", 2.25},
    {"emerald", 3.38},
}};

// `exposure` times the stone type's factor, unrounded; `exposure` itself for a stone type
// outside the table.
double get_scaled_exposure(double exposure, std::string_view stone_type);

}  // namespace lv
