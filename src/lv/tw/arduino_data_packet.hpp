#pragma once
// The keys the host may send to the motion controller, as a record with their defaults, and
// the gimbal gains of each instrument model.

#include <limits>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace lv::tw {

// One key of a command and the value to send for it. Flags are sent as 0 and 1.
struct PacketField {
    std::string key;
    double value;

    bool operator==(const PacketField&) const = default;
};
using PacketFields = std::vector<PacketField>;

struct ArduinoDataPacket {
    static constexpr double UNSET = std::numeric_limits<double>::quiet_NaN();

    int read = 0;            // status group to report, 0 to 3
    bool bon = false;        // reset button: true in a reply when pressed; sent false to clear
    bool m_scan = false;     // starts the matrix scan
    bool stream_xy = false;  // the firmware's own; never sent
    bool stream_z = false;   // the firmware's own; never sent
    bool stop_ack = false;   // acknowledges the end of a position stream
    double xgp = 0, xgi = 0, xgd = 0;           // x axis gains
    double ygp = 0, ygi = 0, ygd = 0;           // y axis gains
    double zgp = 0, zgi = 0, zgd = 0;           // z axis gains; never sent
    double xp = UNSET, xr = UNSET, xs = UNSET;  // x position (reported), target, speed
    double yp = UNSET, yr = UNSET, ys = UNSET;
    double zp = UNSET, zr = UNSET, zs = UNSET;
    bool mcom = false;                     // the firmware's own; never sent
    double m_start_x = -25, m_end_x = 20;  // matrix scan: x angles where it starts and ends
    double m_start_y = -25, m_end_y = 20;  // matrix scan: y angles where it starts and ends
    double m_step_y = 1;                   // matrix scan: y step between passes

    using Value = std::variant<int, bool, double>;
    // The field of that name; throws std::out_of_range for a name that is no key.
    Value operator[](std::string_view key) const;

    static bool has_key(std::string_view key);
    // Every key, in the order of the fields.
    static std::span<const std::string_view> keys();
};

// The gimbal gains that the matrix scan sends before every scan.
struct MotorGains {
    double xgp, xgi, xgd, ygp, ygi, ygd;

    // The six gains as command fields, in the order above.
    PacketFields fields() const;
};

// By unit model.
extern const std::map<std::string, MotorGains, std::less<>> MOTORS_CONFIG;

}  // namespace lv::tw
