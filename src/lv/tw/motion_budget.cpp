/*
 * Estimates how long commanded motions take and turns that into a time limit for waiting on them.
 * Sent fields, reported fields and position samples all update one table of last known values,
 * from which a motion command works out its duration at once. Speeds and scan ranges must
 * therefore be recorded before the command that uses them. Anything unknown makes the estimate
 * infinite, and the limit then falls back to the cap.
 */
#include "lv/tw/motion_budget.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "lv/tw/position_stream.hpp"

namespace lv::tw {
namespace {

constexpr double UNKNOWN = std::numeric_limits<double>::infinity();

// Seconds to cover `distance` at `speed`; none when either is unknown or the speed is none.
std::optional<double> duration(std::optional<double> distance, std::optional<double> speed) {
    if (!distance || !speed || !(*speed > 0)) return std::nullopt;
    return *distance / *speed;
}

}  // namespace

void MotionBudget::sent(std::string_view key, double value) {
    if (key == "xr" || key == "yr" || key == "zr") {
        const char axis = key[0];
        // The estimate must precede the update below: from 2 to 10 at speed 4 it gives 2 s, but
        // with the position already overwritten the distance would be 0.
        commanded(travel(axis, value));
        values_[std::string(1, axis) + "p"] = value;  // until samples tell otherwise
    } else if (key == "m_scan") {
        // Tested before the "m_" prefix, so the start command is not stored as a scan parameter.
        if (value != 0) commanded(scan_duration());
    } else if (key == "xs" || key == "ys" || key == "zs" || key.starts_with("m_")) {
        values_[std::string(key)] = value;
    }
}

void MotionBudget::reported(std::string_view key, double value) {
    if (key == "xp" || key == "yp" || key == "zp" || key == "zs") values_[std::string(key)] = value;
}

void MotionBudget::sampled(int motor, double position) {
    if (motor == GIMBAL_X_MOTOR) values_["xp"] = position;
    if (motor == GIMBAL_Y_MOTOR) values_["yp"] = position;
    if (motor == CAMERA_MOTOR) values_["zp"] = position;
}

// Taking the bound clears the estimate, so a second call without a new command returns the cap.
// With a 10 s margin and a 180 s cap, 3 s needed gives 16 s, and 85 s or more gives the cap.
std::chrono::milliseconds MotionBudget::take_wait_bound() {
    const double needed = std::exchange(needed_, std::nullopt).value_or(UNKNOWN);
    const double bound = 2 * needed + std::chrono::duration<double>(margin_).count();
    const double cap = std::chrono::duration<double>(cap_).count();
    if (!(bound < cap)) return cap_;
    return std::chrono::ceil<std::chrono::milliseconds>(std::chrono::duration<double>(bound));
}

std::optional<double> MotionBudget::known(std::string_view key) const {
    const auto value = values_.find(key);
    if (value == values_.end() || !std::isfinite(value->second)) return std::nullopt;
    return value->second;
}

std::optional<double> MotionBudget::travel(char axis, double target) const {
    const auto from = known(std::string(1, axis) + "p");
    const auto distance = from ? std::optional(std::abs(target - *from)) : std::nullopt;
    return duration(distance, known(std::string(1, axis) + "s"));
}

std::optional<double> MotionBudget::scan_duration() const {
    const auto start_x = known("m_start_x"), end_x = known("m_end_x");
    const auto start_y = known("m_start_y"), end_y = known("m_end_y");
    const auto step_y = known("m_step_y");
    if (!start_x || !end_x || !start_y || !end_y || !step_y || !(*step_y > 0)) return std::nullopt;
    const auto to_start_x = travel('x', *start_x), to_start_y = travel('y', *start_y);
    const double span_y = std::abs(*end_y - *start_y);
    // A pass runs at both ends of the span: a span of 10 with step 4 gives floor(2.5) + 1 = 3
    // passes.
    const double passes = std::floor(span_y / *step_y) + 1;
    const auto sweeps = duration(passes * std::abs(*end_x - *start_x), known("xs"));
    const auto steps = duration(span_y, known("ys"));
    if (!to_start_x || !to_start_y || !sweeps || !steps) return std::nullopt;
    // Both axes are taken to approach the start together, so only the slower counts.
    return std::max(*to_start_x, *to_start_y) + *sweeps + *steps;
}

// Keeps the longest estimate since the last take; an unknown one outweighs the rest.
void MotionBudget::commanded(std::optional<double> seconds) {
    needed_ = std::max(needed_.value_or(0), seconds.value_or(UNKNOWN));
}

}  // namespace lv::tw
