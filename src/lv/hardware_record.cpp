#include "lv/hardware_record.hpp"

#include <stdexcept>

namespace lv {

std::optional<std::string> first_camera_sn(const nvhw::Json& hardware) {
    const auto cameras = hardware.find("cameras_sn");
    if (cameras == hardware.end() || cameras->empty()) return std::nullopt;
    if (!cameras->is_array() || !cameras->front().is_string())
        throw std::invalid_argument(
            "The hardware record's cameras_sn must be a list of camera serial numbers");
    return cameras->front().get<std::string>();
}

double base_exposure(const nvhw::Json& hardware) {
    const auto exposure = hardware.find("exposure");
    if (exposure == hardware.end() || !exposure->is_number())
        throw std::invalid_argument(
            "The hardware record must give the camera's exposure as a number");
    return exposure->get<double>();
}

}  // namespace lv
