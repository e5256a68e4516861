#pragma once
// What a simulated workstation holds: its instrument units, and the cameras and serial
// devices each is built from. Read from JSON such as
//
//   {"units": [{"serial_number": "K58640-0001", "exposure": 20000,
//               "cameras": [{"serial_number": "SIMTW0001",
//                            "sensor": {"width": 1280, "height": 1024}}],
//               "serial_devices": [{"serial_number": "SIMARD0001",
//                                   "manufacturer": "Arduino (www.arduino.cc)",
//                                   "vendor_id": 9025, "product_id": 67}],
//               "motion_controller": {"speed_scale": 4, "aligned_at": {"x": 6.5, "y": -4}}}]}
//
// A serial device's serial number is the one its port reports; FTDI ones end in "A", the
// form the service and the backend use. A serial device's USB identity says what it is: the
// Tagplate's makes a simulated pad, an Arduino Uno's a simulated motion controller wired to
// its unit's first camera (described under the unit's "motion_controller"), any other a bare
// link a test plays.

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/backend/unit_table.hpp"
#include "sim/camera_features.hpp"
#include "sim/motion_controller.hpp"

namespace sim::workstation {

// A description refused; the message names the field, e.g. "units[0].cameras[0].sensor.width".
class BadDescription : public std::invalid_argument {
  public:
    using std::invalid_argument::invalid_argument;
};

// A USB serial device as the serial scan reports it.
struct SerialDeviceDescription {
    std::string serial_number;
    std::string manufacturer;
    std::optional<std::uint16_t> vendor_id = {};
    std::optional<std::uint16_t> product_id = {};
    std::optional<std::string> description = {};
};

enum class SerialDeviceKind { link, pad, motion_controller };
SerialDeviceKind kind_of(const SerialDeviceDescription& device);

// A unit's simulated motion controller, and where it finds the stone's table: the gimbal
// angles (x, y) at which the table faces the camera squarely and the camera position (z) at
// which it is in focus, inside the reach of the axes and of the alignment's scans.
struct MotionControllerDescription {
    MotionControllerSettings settings = {};
    motion::Positions aligned_at{6.5, -4.0, 21.5};
};

struct UnitDescription {
    std::string serial_number;            // the unit's, as the backend knows it
    std::optional<double> exposure = {};  // base exposure time (µs) the backend gives the unit
    std::vector<CameraConfig> cameras = {};
    std::vector<SerialDeviceDescription> serial_devices = {};
    // For its serial devices with the motion controller's identity.
    MotionControllerDescription motion_controller = {};
};

struct Description {
    std::vector<UnitDescription> units = {};
};

// Throws BadDescription for a missing, mistyped or unknown field, or a device or unit serial
// number used twice.
Description parse_description(const nlohmann::json& value);
// Throws BadDescription naming the file.
Description read_description(const std::filesystem::path& path);
// The built-in workstation: the Quellmark unit K47310-0001 with its 800 x 600 camera SIMQM0001,
// the Tagplate pad unit KTRv1-0001, and the Tarnwick unit K58640-0001 with its 1280 x 1024
// camera SIMTW0001 and its motion controller SIMARD0001.
Description default_description();

// The unit lookup's entries for the described units, in order.
backend::UnitTable unit_table(const Description& description);

}  // namespace sim::workstation
