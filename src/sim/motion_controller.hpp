#pragma once
// A simulated motion controller of the alignment instrument, the Arduino board that drives
// its gimbal (x, y) and camera travel (z), on the device end of a pseudo-terminal. It reads
// the host's JSON packets and
// - answers every packet with one status reply (motion_controller_status.hpp), except the
//   packets that start a motion: a move (xr, yr, zr) or the matrix scan (m_scan 1);
// - runs each motion on its axes (motion_axes.hpp), one at a time: a new motion or
//   {"stop_ack":1} halts the one under way. A motion begins a start delay after its packet;
//   then it streams, once per sample period, a line "motor:index:position:moving" for each
//   of its motors (11 and 12 for the gimbal, 1 for the camera), the index counting from 0
//   and moving 0 on the last sample; nothing more after that;
// - keeps the camera's scene following the axes (tilt from x and y, focus from z) and,
//   during a matrix scan or a camera move, pulses the camera's trigger line 2 once per
//   sample, right after setting the scene and before writing the sample;
// - latches bon when the reset button is pressed until a packet {"bon":0} clears it.
// Fault switches make it misbehave as broken firmware and cables do; unplugging removes the
// port. All members are safe to call from any thread.

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/camera_device.hpp"
#include "sim/motion_axes.hpp"
#include "sim/motion_controller_status.hpp"
#include "sim/motion_controller_wire.hpp"
#include "sim/pluggable_port.hpp"

namespace sim {

// The USB identity of an Arduino Uno, the controller board.
inline constexpr std::uint16_t ARDUINO_VENDOR_ID = 0x2341;
inline constexpr std::uint16_t ARDUINO_UNO_PRODUCT_ID = 0x0043;

// The camera's input line the controller triggers.
inline constexpr int CAMERA_TRIGGER_LINE = 2;

struct MotionControllerSettings {
    // Multiplies every speed, so that a test runs a whole alignment in seconds.
    double speed_scale = 1.0;
    // Wall time between two samples of a motion.
    std::chrono::milliseconds sample_period{20};
    // Wall time from the packet that starts a motion to its first sample. The host drops its
    // input a pause (0.1 s) after sending that packet, so a motion must not begin sooner.
    std::chrono::milliseconds start_delay{250};
    // Where the axes rest at power-on.
    motion::Positions start{0, 0, 20};
};

struct MotionControllerFaults {
    // Reads packets (they are listed) and neither answers nor acts on them; a motion under
    // way freezes and streams nothing.
    bool silent = false;
    std::chrono::milliseconds reply_delay{0};  // before each reply
    bool malformed_replies = false;            // each reply's last value cut off
    // Never moves, so a motion that needs it streams moving 1 until it is halted.
    std::optional<motion::Axis> stalled_axis = {};
    bool garbage = false;  // lines that are no sample of a moved motor before each sample

    bool operator==(const MotionControllerFaults&) const = default;
};

struct AxisState {
    double position = 0;
    double target = 0;
    double speed = 0;     // as last set, units per second before the speed scale
    bool moving = false;  // a motion is taking it to its target
};

struct MotionControllerState {
    motion::PerAxis<AxisState> axes = {};
    bool button = false;  // bon latched
    std::uint64_t packets_read = 0;
    // The latest packets read, oldest first: their text as read, cut after PACKET_TEXT_LIMIT
    // bytes, bytes that are not UTF-8 replaced.
    std::vector<std::string> packets = {};
};

class MotionController {
  public:
    static constexpr std::size_t PACKET_HISTORY = 100;
    static constexpr std::size_t PACKET_TEXT_LIMIT = 256;

    // Plugged in on a fresh pseudo-terminal, the axes at rest at their start, the camera's
    // scene (if there is a camera) showing them; throws std::system_error.
    explicit MotionController(MotionControllerSettings settings = {},
                              std::shared_ptr<SimulatedCamera> camera = nullptr);
    MotionController(const MotionController&) = delete;
    MotionController& operator=(const MotionController&) = delete;

    const MotionControllerSettings& settings() const { return settings_; }
    const std::shared_ptr<SimulatedCamera>& camera() const { return camera_; }

    // The port's path; while unplugged, the one it had.
    std::string path() const { return port_.path(); }
    bool plugged() const { return port_.plugged(); }
    // The port vanishes: its path goes, an open port reads an error, a motion under way
    // stops where it is. Replugging gives a new port (most likely at a new path); the
    // controller keeps its settings, its positions and a latched button.
    void unplug();
    void replug();

    // Latches bon.
    void press_button();
    // Puts the axes given where they are said to be, clamped to their reach, as a hand would
    // with the power off: a motion under way stops first, and the axes rest there.
    void place(const motion::PerAxis<std::optional<double>>& positions);
    MotionControllerFaults faults() const;
    void set_faults(const MotionControllerFaults& faults);
    MotionControllerState state() const;

  private:
    using Clock = std::chrono::steady_clock;
    // What one plugging keeps; only the port's thread touches it.
    struct Session {
        int device = -1;
        std::string inbound = {};
        std::deque<std::pair<Clock::time_point, std::string>> replies = {};  // each at its time
        Clock::time_point next_sample = {};
    };
    // What a moment of a motion makes the controller do once its lock is released.
    struct Output {
        motion::Positions positions;
        bool pulse = false;
        std::string lines = {};
    };

    void serve(std::stop_token stop, int device);
    void receive(Session& session);
    void handle(Session& session, const std::string& packet);
    // Under the lock: applies the packet's members in order and returns its reply, or none
    // when it starts a motion.
    std::optional<std::string> apply(const motion::PacketValues& values);
    void sample(Session& session);
    void send_due_replies(Session& session);
    // Under the lock: what this moment of the motion shows; the motion is dropped after its
    // last sample.
    Output output_of(const std::optional<motion::Sample>& sample);
    void perform(const Session& session, const Output& output);
    // The camera's scene set to the positions, then the trigger pulsed if asked.
    void show(const motion::Positions& positions, bool pulse);
    // Under the lock.
    void halt();
    void record(const std::string& packet);

    const MotionControllerSettings settings_;
    const std::shared_ptr<SimulatedCamera> camera_;

    mutable std::mutex mutex_;
    motion::Axes axes_;
    motion::Registers registers_;
    std::optional<motion::Motion> motion_;
    bool button_ = false;
    MotionControllerFaults faults_;
    std::uint64_t packets_read_ = 0;
    std::deque<std::string> packets_;
    PluggablePort port_;  // last: its thread ends before the members it uses go
};

}  // namespace sim
