#include "nvhw/units/errors.hpp"

#include <utility>

namespace nvhw {

SerialDeviceNotFoundError::SerialDeviceNotFoundError(std::string sn)
    : std::runtime_error("Serial device with serial number '" + sn +
                         "' requested but not found in the scanned devices."),
      sn_(std::move(sn)) {}

}  // namespace nvhw
