// How the simulated motion controller takes the host's packets.
#include <algorithm>
#include <cmath>

#include "sim/motion_controller.hpp"

namespace sim {
namespace {

using motion::Axis;

// The move keys and the axes they aim.
constexpr std::pair<std::string_view, Axis> TARGET_KEYS[] = {
    {"xr", Axis::x}, {"yr", Axis::y}, {"zr", Axis::z}};

// A group number 0 to 3, or none.
std::optional<int> group_of(double value) {
    // The range test comes before the cast, so huge values and infinity never reach it; NaN fails
    // the first comparison because it is unequal to itself. So 2 gives group 2, while 2.5 and 4
    // give none.
    if (value != std::floor(value) || value < 0 || value > 3) return std::nullopt;
    return static_cast<int>(value);
}

// Text a listing can carry as a JSON string: bytes that are not UTF-8 become U+FFFD.
std::string printable(std::string_view bytes) {
    // With its default handler dump() throws on bytes that are not UTF-8; the replace handler
    // substitutes them. Parsing the result again takes off the quotes and escapes that dump()
    // added.
    const auto quoted = nlohmann::json(std::string(bytes))
                            .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return nlohmann::json::parse(quoted).get<std::string>();
}

}  // namespace

void MotionController::handle(Session& session, const std::string& packet) {
    std::optional<std::string> reply;
    std::chrono::milliseconds delay{};
    {
        std::lock_guard lock(mutex_);
        // Recorded ahead of the silent check and the parsing, so a packet that is ignored or is no
        // JSON object still counts and is listed.
        record(packet);
        if (faults_.silent) return;
        const auto values = motion::packet_values(packet);
        if (!values) return;
        reply = apply(*values);
        delay = faults_.reply_delay;
    }
    if (reply) {
        // The queue belongs to the port's thread, so it needs no lock here; the delay was copied
        // while the lock was held.
        session.replies.emplace_back(Clock::now() + delay, std::move(*reply));
    } else {
        session.next_sample = Clock::now() + settings_.start_delay;
    }
}

std::optional<std::string> MotionController::apply(const motion::PacketValues& values) {
    std::optional<int> group;
    motion::Motion::Leg targets;
    bool scan = false;
    for (const auto& [key, value] : values) {
        const auto target =
            std::ranges::find(TARGET_KEYS, key, &std::pair<std::string_view, Axis>::first);
        if (target != std::end(TARGET_KEYS)) {
            targets[target->second] = value;
        } else if (key == "read") {
            group = group_of(value);
        } else if (key == "bon") {
            // Only 0 has an effect: a packet cannot latch the button.
            if (value == 0) button_ = false;
        } else if (key == "m_scan") {
            scan = scan || value != 0;
        } else if (key == "stop_ack") {
            halt();
        } else {
            registers_.set(key, value);  // a key it does not store is ignored
        }
    }
    // Decided after the loop, so settings placed behind the start key still count:
    // {"m_scan":1,"m_end_x":5} scans with an end of 5. A scan wins over targets in the same
    // packet.
    if (scan || targets.x || targets.y || targets.z) {
        halt();
        motion_ = scan ? motion::Motion::matrix_scan(registers_.scan_range())
                       : motion::Motion::move(targets);
        return std::nullopt;
    }
    const bool camera_moving = motion_ && motion_->moves(Axis::z);
    const auto reply =
        motion::status_reply(group, {axes_.positions(), registers_, button_, camera_moving}).dump();
    return faults_.malformed_replies ? motion::malformed(reply) : reply;
}

void MotionController::record(const std::string& packet) {
    ++packets_read_;
    // The cut can fall inside a multi-byte character; printable() then replaces the broken
    // remainder.
    packets_.push_back(printable(std::string_view(packet).substr(0, PACKET_TEXT_LIMIT)));
    if (packets_.size() > PACKET_HISTORY) packets_.pop_front();
}

}  // namespace sim
