#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace nvhw::cameras {

// A camera operation needs the vendor's SDK, which this process could not load. The load
// error is the nested cause; make it while that error is being handled.
class MissingVendorAPIError : public std::runtime_error, public std::nested_exception {
  public:
    MissingVendorAPIError();
};

// A device feature or operation was asked of a camera wrapper that holds no open device.
class CameraNotConnectedError : public std::runtime_error {
  public:
    explicit CameraNotConnectedError(const std::string& device_sn);
};

}  // namespace nvhw::cameras
