#pragma once
// The errors of building units from the backend's unit configuration.

#include <stdexcept>
#include <string>

namespace nvhw {

// A unit entry's model id has no unit class in the registry.
class InvalidUnitModelError : public std::runtime_error {
  public:
    static constexpr const char* DEFAULT_MESSAGE =
        "Device type not found in device registry. Please provide a class for the device type or "
        "correct the "
        "database entry.";

    explicit InvalidUnitModelError(const std::string& message = DEFAULT_MESSAGE)
        : std::runtime_error(message) {}
    std::string message() const { return what(); }
};

// A serial device named in a unit's hardware record was not found by the hardware scan.
class SerialDeviceNotFoundError : public std::runtime_error {
  public:
    explicit SerialDeviceNotFoundError(std::string sn);
    std::string message() const { return what(); }
    const std::string& sn() const noexcept { return sn_; }

  private:
    std::string sn_;
};

}  // namespace nvhw
