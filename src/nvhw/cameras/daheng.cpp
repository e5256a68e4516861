#include "nvhw/cameras/daheng.hpp"

#include "gx/device_manager.hpp"
#include "nvhw/cameras/camera_sdk.hpp"
#include "nvhw/logging.hpp"

namespace nvhw::cameras {

std::vector<std::string> scan_gx_cameras() {
    const auto logger = get_logger("cameras.daheng");
    if (!load_camera_sdk().available()) {
        logger->warning("Galaxy SDK drivers not installed; no Daheng cameras available.");
        return {};
    }
    const auto devices = gx::DeviceManager().update_all_device_list();
    if (devices.empty()) {
        logger->warning("No cameras detected");
        return {};
    }
    logger->info("Found {} cameras", devices.size());
    std::vector<std::string> serials;
    for (const auto& device : devices) {
        logger->info("Camera {}: {} {}", device.sn, device.vendor_name, device.model_name);
        serials.push_back(device.sn);
    }
    return serials;
}

Image update_stream_image(const gx::RawImage& raw, const std::shared_ptr<StreamCache>& cache) {
    require_camera_sdk();
    if (raw.get_status() == gx::FrameStatus::INCOMPLETE) return nullptr;
    Image frame = raw.get_pixel_array();
    if (!frame || frame->empty()) return nullptr;
    if (cache) cache->set(frame);
    return frame;
}

}  // namespace nvhw::cameras
