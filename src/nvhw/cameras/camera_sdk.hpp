#pragma once

#include <exception>
#include <memory>

#include "gx/backend.hpp"

namespace nvhw::cameras {

// The camera vendor's SDK as this process loaded it: either its handle, or the error that
// kept it from loading.
struct CameraSdk {
    std::shared_ptr<gx::Backend> handle;
    std::exception_ptr load_error;

    bool available() const { return handle != nullptr; }
};

// Loads the SDK on the first call (choose the gx backend before it) and gives the same
// result ever after. When the SDK is absent, the first call prints the failure's text and
// then "Warning: Galaxy SDK drivers are not installed." on standard output.
const CameraSdk& load_camera_sdk();

// Throws MissingVendorAPIError, with the load error as its cause, when the SDK is absent.
void require_camera_sdk();

}  // namespace nvhw::cameras
