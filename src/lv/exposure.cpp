#include "lv/exposure.hpp"

#include <algorithm>

namespace lv {

double get_scaled_exposure(double exposure, std::string_view stone_type) {
    const auto entry =
        std::ranges::find(STONE_TYPE_EXPOSURE_LOOKUP, stone_type, &StoneTypeExposure::stone_type);
    return entry == STONE_TYPE_EXPOSURE_LOOKUP.end() ? exposure : exposure * entry->factor;
}

}  // namespace lv
