/*
 * Builds the messages of the camera exceptions.
 */
#include "nvhw/cameras/errors.hpp"

namespace nvhw::cameras {

// The std::nested_exception base captures the exception being handled, which lets describe list it
// as a cause.
MissingVendorAPIError::MissingVendorAPIError()
    : std::runtime_error(
          "The camera vendor's API (Galaxy SDK) is not available; Daheng camera support is "
          "disabled.") {}

CameraNotConnectedError::CameraNotConnectedError(const std::string& device_sn)
    : std::runtime_error("Camera " + device_sn + " is not connected") {}

}  // namespace nvhw::cameras
