#include "sim/motion_axes.hpp"

#include <algorithm>
#include <cmath>

namespace sim::motion {

std::string_view axis_name(Axis axis) {
    return axis == Axis::x ? "x" : axis == Axis::y ? "y" : "z";
}

int motor_of(Axis axis) { return axis == Axis::x ? 11 : axis == Axis::y ? 12 : 1; }

double Reach::clamp(double value) const { return std::clamp(value, low, high); }

Reach reach_of(Axis axis) { return axis == Axis::z ? Reach{0, 40} : Reach{-25, 25}; }

Axes::Axes(const Positions& start) {
    for (const Axis axis : AXES) aim(axis, start[axis]);
    positions_ = targets_;
}

bool Axes::at_targets() const {
    return std::ranges::all_of(AXES, [this](Axis axis) { return at_target(axis); });
}

void Axes::aim(Axis axis, double target) { targets_[axis] = reach_of(axis).clamp(target); }

void Axes::advance(const PerAxis<double>& speeds, double seconds, std::optional<Axis> stalled) {
    for (const Axis axis : AXES) {
        if (axis == stalled) continue;
        const double remaining = targets_[axis] - positions_[axis];
        const double stride = std::max(std::abs(speeds[axis]), SLOWEST_SPEED) * seconds;
        positions_[axis] = std::abs(remaining) <= stride
                               ? targets_[axis]
                               : positions_[axis] + std::copysign(stride, remaining);
    }
}

void Axes::halt() { targets_ = positions_; }

Motion::Motion(std::vector<Leg> legs, std::size_t first_sampled, std::vector<Axis> streamed,
               bool triggers)
    : legs_(std::move(legs)),
      first_sampled_(first_sampled),
      streamed_(std::move(streamed)),
      triggers_(triggers) {}

Motion Motion::move(const Leg& targets) {
    std::vector<Axis> streamed;
    if (targets.x || targets.y) streamed = {Axis::x, Axis::y};
    if (targets.z) streamed.push_back(Axis::z);
    return Motion({targets}, 0, std::move(streamed), targets.z.has_value());
}

Motion Motion::matrix_scan(const ScanRange& range) {
    const double span = std::abs(range.end_y - range.start_y);
    const double step = std::abs(range.step_y);
    // A span that is a whole number of steps ends on its last pass despite rounding.
    const double steps = step > 0 ? std::floor(span / step + 1e-9) : 0;
    const auto passes = std::min(static_cast<std::size_t>(steps) + 1, MAX_SCAN_PASSES);
    const double toward_end = range.end_y >= range.start_y ? step : -step;

    std::vector<Leg> legs{{.x = range.start_x, .y = range.start_y}};
    for (std::size_t pass = 0; pass < passes; ++pass) {
        if (pass > 0) legs.push_back({.y = range.start_y + static_cast<double>(pass) * toward_end});
        legs.push_back({.x = pass % 2 == 0 ? range.end_x : range.start_x});
    }
    return Motion(std::move(legs), 1, {Axis::x, Axis::y}, true);
}

bool Motion::moves(Axis axis) const {
    return std::ranges::any_of(legs_, [axis](const Leg& leg) { return leg[axis].has_value(); });
}

std::optional<Sample> Motion::next(Axes& axes, const PerAxis<double>& speeds, double seconds,
                                   std::optional<Axis> stalled) {
    if (finished_) return std::nullopt;
    if (started_) {
        axes.advance(speeds, seconds, stalled);
    } else {
        started_ = true;
        aim(axes);
    }
    return settle(axes);
}

std::optional<Sample> Motion::settle(Axes& axes) {
    while (axes.at_targets() && leg_ + 1 < legs_.size()) {
        ++leg_;
        aim(axes);
    }
    finished_ = axes.at_targets();
    if (leg_ < first_sampled_) return std::nullopt;
    return Sample{.index = next_index_++, .positions = axes.positions(), .moving = !finished_};
}

void Motion::aim(Axes& axes) const {
    for (const Axis axis : AXES) {
        if (const auto target = legs_[leg_][axis]) axes.aim(axis, *target);
    }
}

}  // namespace sim::motion
