#pragma once
// What the simulated motion controller keeps between packets, and the status it replies
// with. Status groups: 0 the gimbal angles (xp, yp); 1 the camera's position and the speed
// last set (zp, zs); 2 every stored setting; 3 the button and whether the camera moves
// (bon, zmov). Every reply carries bon, so a press surfaces in any exchange.

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "sim/motion_axes.hpp"

namespace sim::motion {

// The gains, speeds (units per second) and matrix-scan parameters, as last set.
class Registers {
  public:
    // False, changing nothing, for a key that is not stored.
    bool set(std::string_view key, double value);
    double get(std::string_view key) const;

    PerAxis<double> speeds() const;
    ScanRange scan_range() const;
    // Every register in order, as group 2 reports them.
    nlohmann::ordered_json listing() const;

  private:
    struct Register {
        std::string_view key;
        double value;
    };
    using Table = std::array<Register, 17>;
    static Table defaults();

    Table registers_ = defaults();
};

struct Status {
    Positions positions;
    const Registers& registers;
    bool button = false;
    bool camera_moving = false;
};

// The reply to a packet: the group's members when one was asked for (0 to 3), then bon.
nlohmann::ordered_json status_reply(std::optional<int> group, const Status& status);

}  // namespace sim::motion
