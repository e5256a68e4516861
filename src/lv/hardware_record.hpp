#pragma once
// What the camera units read from their hardware record (the backend's unit entry, with the
// port map the manager adds).

#include <optional>
#include <string>

#include "nvhw/units/json.hpp"

namespace lv {

// The first of the record's camera serial numbers; none when it lists none, which the camera
// wrapper refuses. Throws std::invalid_argument when `cameras_sn` is not a list of texts.
std::optional<std::string> first_camera_sn(const nvhw::Json& hardware);

// The camera's base exposure time, `exposure`. Throws std::invalid_argument unless it is a
// number.
double base_exposure(const nvhw::Json& hardware);

}  // namespace lv
