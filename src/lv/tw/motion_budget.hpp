#pragma once
// How long a motion wait may last: the time the commanded motion needs at the commanded
// speeds, plus a margin, within a cap. Speeds are taken as axis units (degrees, millimetres)
// per second.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace lv::tw {

class MotionBudget {
  public:
    MotionBudget(std::chrono::milliseconds margin, std::chrono::milliseconds cap)
        : margin_(margin), cap_(cap) {}

    // A value sent to the controller: speeds and scan parameters are remembered; a target
    // (xr, yr, zr) or a scan start (m_scan) commands a motion.
    void sent(std::string_view key, double value);
    // A position (xp, yp, zp) or speed (zs) the controller reported.
    void reported(std::string_view key, double value);
    // A position sample of a motor.
    void sampled(int motor, double position);

    // The bound for waiting on the motions commanded since the last call: twice the time
    // they need plus the margin, and the cap when that is unknown (a speed or a distance
    // that was never told) or larger.
    std::chrono::milliseconds take_wait_bound();

  private:
    std::optional<double> known(std::string_view key) const;
    // Seconds to move along `axis` ("x", "y", "z") from where it is to `target`.
    std::optional<double> travel(char axis, double target) const;
    std::optional<double> scan_duration() const;
    void commanded(std::optional<double> seconds);

    std::chrono::milliseconds margin_;
    std::chrono::milliseconds cap_;
    std::map<std::string, double, std::less<>> values_;  // last speeds, scan parameters, positions
    // Seconds the commanded motions need; none while nothing was commanded, and infinite
    // when one of them needs an unknown time.
    std::optional<double> needed_;
};

}  // namespace lv::tw
