#pragma once
// The mechanics of the simulated motion controller: three axes that each move at their own
// speed toward a target within their reach, and the motions the controller runs on them,
// sampled once per period. No clock and no threads: the controller steps a motion by the
// motion time of one period, so positions are exact multiples of speed × time.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace sim::motion {

// x and y tilt the gimbal (degrees), z moves the camera (millimetres).
enum class Axis : std::size_t { x, y, z };
inline constexpr std::array<Axis, 3> AXES{Axis::x, Axis::y, Axis::z};

// A value for each axis.
template <class T>
struct PerAxis {
    T x{};
    T y{};
    T z{};

    T& operator[](Axis axis) { return axis == Axis::x ? x : axis == Axis::y ? y : z; }
    const T& operator[](Axis axis) const { return axis == Axis::x ? x : axis == Axis::y ? y : z; }
    bool operator==(const PerAxis&) const = default;
};

using Positions = PerAxis<double>;

// "x", "y" or "z".
std::string_view axis_name(Axis axis);
// The axis's number in the position stream: x 11, y 12, z 1.
int motor_of(Axis axis);

struct Reach {
    double low;
    double high;
    double clamp(double value) const;
};
// x -25..25 and y -25..25 degrees, z 0..40 mm.
Reach reach_of(Axis axis);

// Speeds below this (units per second) move at it, so that no motion takes forever.
inline constexpr double SLOWEST_SPEED = 0.1;

class Axes {
  public:
    // At rest at `start`, clamped to the reach.
    explicit Axes(const Positions& start);

    const Positions& positions() const { return positions_; }
    const Positions& targets() const { return targets_; }
    bool at_target(Axis axis) const { return positions_[axis] == targets_[axis]; }
    bool at_targets() const;

    // Clamped to the axis's reach.
    void aim(Axis axis, double target);
    // Each axis but the stalled one moves toward its target by at most |speed| × seconds.
    void advance(const PerAxis<double>& speeds, double seconds, std::optional<Axis> stalled);
    // Every axis stops where it is.
    void halt();

  private:
    Positions positions_;
    Positions targets_;
};

// What the controller streams once per period of a motion.
struct Sample {
    std::uint64_t index = 0;  // counting the samples of the motion from 0
    Positions positions;
    bool moving = true;  // false on the motion's last sample
};

// Where a matrix scan runs: x passes from start_x to end_x and back, y stepping by step_y
// from start_y toward end_y between them.
struct ScanRange {
    double start_x = -25;
    double end_x = 20;
    double start_y = -25;
    double end_y = 20;
    double step_y = 1;
};

// No matrix scan makes more passes than this, however small its step.
inline constexpr std::size_t MAX_SCAN_PASSES = 1000;

// A motion is a list of legs run one after another, each aiming some axes at new targets
// and ending when every axis is at its target. It is sampled from its first sampled leg on.
class Motion {
  public:
    using Leg = PerAxis<std::optional<double>>;

    // Moves the axes given to their targets at once, sampled from the start. The camera's
    // motor is streamed when z moves, the gimbal's two when x or y does; a move of z
    // triggers the camera at each sample.
    static Motion move(const Leg& targets);
    // Reaches the scan's first corner unsampled, then samples every pass and y step, both
    // gimbal motors streamed and the camera triggered at each sample.
    static Motion matrix_scan(const ScanRange& range);

    // The axes whose motors each sample streams, in stream order.
    const std::vector<Axis>& streamed() const { return streamed_; }
    bool triggers() const { return triggers_; }
    // Whether a leg of the motion moves the axis.
    bool moves(Axis axis) const;
    bool finished() const { return finished_; }

    // The motion's next moment, and its sample once sampling has begun. The first is its
    // start: the axes aimed at the first leg, nothing moved yet. Each later one is `seconds`
    // of motion time on (wall time times the speed scale), the current leg advanced; a leg
    // that ends within them ends the moment there, so that every corner is sampled exactly.
    std::optional<Sample> next(Axes& axes, const PerAxis<double>& speeds, double seconds,
                               std::optional<Axis> stalled);

  private:
    Motion(std::vector<Leg> legs, std::size_t first_sampled, std::vector<Axis> streamed,
           bool triggers);
    // Past every leg already ended; then the sample of this moment, if sampled.
    std::optional<Sample> settle(Axes& axes);
    void aim(Axes& axes) const;

    std::vector<Leg> legs_;
    std::size_t first_sampled_;
    std::vector<Axis> streamed_;
    bool triggers_;
    bool started_ = false;
    std::size_t leg_ = 0;
    std::uint64_t next_index_ = 0;
    bool finished_ = false;
};

}  // namespace sim::motion
