#include "nvhw/cameras/camera_sdk.hpp"

#include <iostream>

#include "nvhw/cameras/errors.hpp"

namespace nvhw::cameras {
namespace {

CameraSdk load() {
    try {
        return {gx::load_sdk(), nullptr};
    } catch (const std::exception& error) {
        std::cout << error.what() << '\n'
                  << "Warning: Galaxy SDK drivers are not installed." << std::endl;
        return {nullptr, std::current_exception()};
    }
}

}  // namespace

const CameraSdk& load_camera_sdk() {
    static const CameraSdk sdk = load();
    return sdk;
}

void require_camera_sdk() {
    const CameraSdk& sdk = load_camera_sdk();
    if (sdk.available()) return;
    try {
        std::rethrow_exception(sdk.load_error);
    } catch (...) {
        throw MissingVendorAPIError();
    }
}

}  // namespace nvhw::cameras
