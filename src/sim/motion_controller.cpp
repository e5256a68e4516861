#include "sim/motion_controller.hpp"

#include <algorithm>

namespace sim {
namespace {

using namespace std::chrono_literals;

// Bytes that never end a packet do not grow the controller's buffer without end.
constexpr std::size_t INBOUND_LIMIT = 64 * 1024;
// What output that nobody reads may wait before it is lost, as on a real line.
constexpr auto WRITE_PATIENCE = 100ms;
// The longest the thread waits between two looks at its stop request.
constexpr auto POLL_WAIT = 50ms;

}  // namespace

MotionController::MotionController(MotionControllerSettings settings,
                                   std::shared_ptr<SimulatedCamera> camera)
    : settings_(settings),
      camera_(std::move(camera)),
      axes_(settings_.start),
      port_([this](std::stop_token stop, int device) { serve(stop, device); }) {
    show(axes_.positions(), false);
}

void MotionController::unplug() {
    port_.unplug();
    std::lock_guard lock(mutex_);
    halt();
}

void MotionController::replug() { port_.replug(); }

void MotionController::press_button() {
    std::lock_guard lock(mutex_);
    button_ = true;
}

void MotionController::place(const motion::PerAxis<std::optional<double>>& positions) {
    motion::Positions placed;
    {
        std::lock_guard lock(mutex_);
        halt();
        placed = axes_.positions();
        for (const auto axis : motion::AXES) placed[axis] = positions[axis].value_or(placed[axis]);
        axes_ = motion::Axes(placed);
        placed = axes_.positions();
    }
    show(placed, false);
}

MotionControllerFaults MotionController::faults() const {
    std::lock_guard lock(mutex_);
    return faults_;
}

void MotionController::set_faults(const MotionControllerFaults& faults) {
    std::lock_guard lock(mutex_);
    faults_ = faults;
}

MotionControllerState MotionController::state() const {
    std::lock_guard lock(mutex_);
    MotionControllerState state{.button = button_,
                                .packets_read = packets_read_,
                                .packets = {packets_.begin(), packets_.end()}};
    const auto speeds = registers_.speeds();
    for (const auto axis : motion::AXES) {
        state.axes[axis] = {.position = axes_.positions()[axis],
                            .target = axes_.targets()[axis],
                            .speed = speeds[axis],
                            .moving = motion_ && !axes_.at_target(axis)};
    }
    return state;
}

void MotionController::serve(std::stop_token stop, int device) {
    Session session{.device = device};
    while (!stop.stop_requested()) {
        receive(session);
        if (Clock::now() >= session.next_sample) sample(session);
        send_due_replies(session);
    }
}

// Waits for input until the next sample or reply is due, and handles the packets it brings.
void MotionController::receive(Session& session) {
    const auto now = Clock::now();
    auto wake = now + POLL_WAIT;
    if (!session.replies.empty()) wake = std::min(wake, session.replies.front().first);
    {
        std::lock_guard lock(mutex_);
        if (motion_) wake = std::min(wake, session.next_sample);
    }
    const auto timeout = std::chrono::ceil<std::chrono::milliseconds>(wake - now);
    session.inbound += read_device(session.device, std::max(timeout, 0ms));
    while (auto packet = motion::cut_packet(session.inbound)) handle(session, *packet);
    if (session.inbound.size() > INBOUND_LIMIT)
        session.inbound.erase(0, session.inbound.size() - INBOUND_LIMIT);
}

void MotionController::sample(Session& session) {
    const auto now = Clock::now();
    // A controller held up (by a late reply) skips the samples it missed, as a timer does.
    session.next_sample = std::max(session.next_sample + settings_.sample_period, now);
    Output output;
    {
        std::lock_guard lock(mutex_);
        if (!motion_ || faults_.silent) return;
        const double seconds =
            std::chrono::duration<double>(settings_.sample_period).count() * settings_.speed_scale;
        output =
            output_of(motion_->next(axes_, registers_.speeds(), seconds, faults_.stalled_axis));
    }
    perform(session, output);
}

void MotionController::send_due_replies(Session& session) {
    while (!session.replies.empty() && session.replies.front().first <= Clock::now()) {
        write_device(session.device, session.replies.front().second, WRITE_PATIENCE);
        session.replies.pop_front();
    }
}

MotionController::Output MotionController::output_of(const std::optional<motion::Sample>& sample) {
    Output output{.positions = axes_.positions()};
    if (sample) {
        output.pulse = motion_->triggers();
        if (faults_.garbage) output.lines = motion::STREAM_GARBAGE;
        for (const auto axis : motion_->streamed()) {
            output.lines += motion::stream_line(motion::motor_of(axis), sample->index,
                                                sample->positions[axis], sample->moving);
        }
    }
    if (motion_->finished()) motion_.reset();
    return output;
}

void MotionController::perform(const Session& session, const Output& output) {
    show(output.positions, output.pulse);
    if (!output.lines.empty()) write_device(session.device, output.lines, WRITE_PATIENCE);
}

void MotionController::show(const motion::Positions& positions, bool pulse) {
    if (!camera_) return;
    camera_->scene()->modify([&](StoneScene& scene) {
        scene.tilt = {positions.x, positions.y};
        scene.focus = positions.z;
    });
    if (pulse) camera_->pulse_line(CAMERA_TRIGGER_LINE);
}

void MotionController::halt() {
    motion_.reset();
    axes_.halt();
}

}  // namespace sim
