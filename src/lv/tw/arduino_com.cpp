/*
 * Carries commands, replies and position streams between the program and the motion controller
 * over one serial port. A move sends its targets without reading a reply, follows the stream until
 * each awaited motor reports that it is still, acknowledges the stream and then asks about the
 * button. Values sent, reported and sampled all go to budget_, which yields the longest time the
 * next motion wait may take. Reply bytes collect in received_ across reads, whereas stream lines
 * use a splitter that lasts for one wait. The two request flags are atomic because other threads
 * set them.
 */
#include "lv/tw/arduino_com.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <thread>
#include <utility>

#include "bounded_json/parse.hpp"
#include "lv/tw/packet_format.hpp"
#include "lv/tw/tw_ctrl_exception.hpp"
#include "nvhw/valid_utf8.hpp"

namespace lv::tw {
namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

// Stands for each motor's motion until its first sample arrives.
constexpr PositionSample PLACEHOLDER{-1, 0, 1};

void pause(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

// Each motor needs at least one sample, since back() on an empty list is undefined; the
// placeholder sees to that. With no motors the answer is false.
bool any_moving(const PositionStreams& streams) {
    return std::ranges::any_of(streams,
                               [](const auto& motor) { return motor.second.back().moving != 0; });
}

std::string_view strip(std::string_view text) {
    constexpr std::string_view space = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    // For " ab\n" first is 1 and the last kept index is 2, so the length is 2 - 1 + 1 = 2.
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// A packet as written, with the values it carries.
struct Packet {
    std::string text;
    PacketFields fields;
};

}  // namespace

ArduinoCOM::ArduinoCOM(const std::string& port, const LinkTimings& timings)
    : NVLoggedObject("ArduinoCOM"),
      timings_(timings),
      port_(port, {.baud_rate = 115200}),
      budget_(timings.motion_margin, timings.motion_cap) {
    // The reset comes before the probe, so that the probe's queries go to a board that has had its
    // restart pause.
    reset();
    cancel_requested_ = false;
    probe();
}

void ArduinoCOM::reset() {
    if (!port_.pulse_dtr()) {
        logger->debug("No reset pulse: {} has no modem lines", port_.path());
        return;
    }
    pause(timings_.reset_pause);
    port_.drain();
}

void ArduinoCOM::cancel_request() { cancel_requested_ = true; }

void ArduinoCOM::stop_request() { stop_requested_ = true; }

void ArduinoCOM::send(std::string_view text) {
    port_.write(text);
    port_.drain();
}

std::optional<json> ArduinoCOM::send_packet(const PacketFields& fields, bool wait_ack) {
    return send_packet(fields, wait_ack, timings_.reply_timeout);
}

// Works in two passes: all packets are built and their values checked, then they are sent one by
// one. A bad value in the last field therefore stops the first packet too.
std::optional<json> ArduinoCOM::send_packet(const PacketFields& fields, bool wait_ack,
                                            std::chrono::milliseconds timeout) {
    std::vector<Packet> packets;
    if (fields.empty()) {
        // These packets carry no fields, so the status query adds nothing to the budget as sent.
        for (const auto query : FULL_STATUS_QUERY) packets.push_back({std::string(query), {}});
    }
    PacketFields current;
    const auto close_packet = [&] {
        // Braced initialisers are evaluated left to right, so the text is made from current before
        // exchange empties it for the next packet.
        packets.push_back({packet_text(current), std::exchange(current, {})});
    };
    for (const auto& field : fields) {
        if (!ArduinoDataPacket::has_key(field.key)) {
            logger->warning("Unsopported data in command packet: {}", field.key);
            continue;
        }
        // Checked before anything is sent: the firmware cannot read such a value, and half
        // a command would leave the axes in a state nobody asked for.
        const double value = wire_value(field.value);
        if (!std::isfinite(value)) {
            logger->error("Not sending {}={}: not a finite number", field.key, field.value);
            throw TWCtrlException(ALIGNMENT_ERROR_MESSAGE, ErrorCode::UNKNOWN);
        }
        current.push_back({field.key, value});
        // At three keys a packet, seven fields become packets of 3, 3 and 1.
        if (current.size() == MAX_KEYS_PER_PACKET) close_packet();
    }
    // Nothing is left over when the count is an exact multiple of the limit. If every key was
    // dropped there is no packet at all, and the result is none.
    if (!current.empty()) close_packet();

    std::optional<json> merged;
    for (const auto& packet : packets) {
        // A stopping unit sends nothing more; a wait for a reply ends at its next look.
        if (stop_requested_) throw TWCtrlException(CANCELLED_MESSAGE, ErrorCode::CANCELLED);
        logger->debug("CMD: {}", packet.text);
        send(packet.text);
        // The budget gets the converted values, as they went out, before it hears any the
        // controller reports in reply.
        for (const auto& field : packet.fields) budget_.sent(field.key, field.value);
        pause(timings_.packet_pause);
        if (!wait_ack) continue;
        const auto reply = await_reply(timeout);
        // An unanswered packet does not stop the rest of the command; its values are just absent
        // from the merged reply.
        if (!reply) continue;
        // Created only at the first reply, so that none means no packet was answered.
        if (!merged) merged = json::object();
        // When two replies share a key, the later one wins. Numbers also go to the budget, whether
        // or not the button check below then throws.
        for (const auto& [key, value] : reply->items()) {
            (*merged)[key] = value;
            if (value.is_number()) budget_.reported(key, value.get<double>());
        }
        if (reply_flag(*reply, "bon")) {
            throw TWCtrlException(BUTTON_PRESSED_MESSAGE, ErrorCode::BUTTON_PRESSED);
        }
    }
    return merged;
}

// Reads at least once, even with a zero timeout. The time is checked only between turns, so the
// wait can run over by about one read and one poll pause.
std::optional<json> ArduinoCOM::await_reply(std::chrono::milliseconds timeout) {
    const auto start = Clock::now();
    std::optional<json> reply;
    do {
        reply = read_packet();
        logger->debug("ACK: {}", reply ? reply->dump() : "");
        pause(timings_.reply_poll_pause);
    } while (!reply && !stop_requested_ && Clock::now() - start < timeout);
    return reply;
}

std::optional<json> ArduinoCOM::read_packet() {
    const std::string bytes = port_.read_some(timings_.read_timeout);
    if (bytes.empty()) return std::nullopt;
    if (received_.append(bytes)) {
        logger->warning("No reply completed in {} bytes: dropped the oldest", received_.size());
    }
    const auto frame = received_.take_frame();
    // An incomplete reply stays in received_ and is completed by a later read.
    if (!frame) return std::nullopt;
    try {
        return bounded_json::parse<json>(*frame);
    } catch (const json::exception& error) {
        logger->warning("Bad frame: {}, {}", byte_literal(*frame), error.what());
        return std::nullopt;
    }
}

PositionStreams ArduinoCOM::read_position_stream(const std::vector<int>& motor_ids) {
    // Drops input from before this wait, such as an unread answer to a command sent without
    // waiting, so that it is not taken for stream lines.
    port_.discard_input();
    PositionStreams streams;
    // The placeholder counts as moving, so the wait lasts until a real sample says otherwise. A
    // motor listed twice still has one stream.
    for (const int motor : motor_ids) streams[motor] = {PLACEHOLDER};
    const auto bound = budget_.take_wait_bound();
    const auto deadline = Clock::now() + bound;
    auto heard = Clock::now();  // the last byte, or the start
    LineSplitter lines;
    while (any_moving(streams)) {
        if (stop_requested_) throw TWCtrlException(CANCELLED_MESSAGE, ErrorCode::CANCELLED);
        const auto now = Clock::now();
        // Silence is measured from the last byte of any kind, not the last valid sample. It ends
        // the wait without an exception, so the caller gets whatever samples came.
        if (now - heard > timings_.stream_silence) {
            logger->warning("Timeout waiting for position stream");
            break;
        }
        // The exchange reads and clears the flag in one step, so one request fails one wait and a
        // request arriving just then is not lost.
        if (cancel_requested_.exchange(false)) {
            throw TWCtrlException(CANCELLED_MESSAGE, ErrorCode::CANCELLED);
        }
        if (now > deadline) {
            logger->error("Motion not ended after {} ms, far longer than commanded", bound.count());
            end_stream();
            throw TWCtrlException(ALIGNMENT_ERROR_MESSAGE, ErrorCode::TIMEOUT);
        }
        // Blocks briefly rather than spinning, and still takes samples in as they come.
        const std::string bytes = port_.read_some(timings_.stream_poll);
        if (!bytes.empty()) {
            heard = Clock::now();
            lines.append(bytes);
        }
        // One read may bring several lines, so all whole ones are taken before the next read. Once
        // the last motor reports that it is still, lines left in the splitter are dropped with it.
        while (any_moving(streams)) {
            auto line = lines.next_line();
            // A line whose end never comes counts once a read would have given up on it.
            if (!line && lines.has_rest() && Clock::now() - heard >= timings_.read_timeout) {
                line = lines.take_rest();
            }
            if (!line) break;
            take_stream_line(*line, streams);
        }
    }
    // Removes the placeholder from the front; a motor that sent no valid sample ends with an empty
    // list.
    for (auto& [motor, samples] : streams) samples.erase(samples.begin());
    end_stream();
    return streams;
}

void ArduinoCOM::take_stream_line(const std::string& received, PositionStreams& streams) {
    const auto line = strip(received);
    // Asked once per line, so that the text is not made valid UTF-8 for messages nobody will see.
    const bool debug = logger->is_enabled_for(nvhw::Level::DEBUG);
    if (debug) logger->debug("From Arduino position stream: {}", nvhw::valid_utf8(line));
    const auto parsed = parse_stream_line(line);
    // Tested before the parse problem, so a faulty line from a motor not awaited is ignored
    // without a log entry.
    if (parsed.motor && !streams.contains(*parsed.motor)) return;  // another motor's
    if (!parsed.problem.empty()) {
        if (debug) {
            logger->debug("Failed to parse position stream data: {}\n{}", nvhw::valid_utf8(line),
                          parsed.problem);
        }
        return;
    }
    // Relies on parse_stream_line naming the motor whenever it reports no problem.
    streams[*parsed.motor].push_back(parsed.sample);
    budget_.sampled(*parsed.motor, parsed.sample.position);
}

// The acknowledgement waits for a reply like any command, so a button reported in it leaves here
// as BUTTON_PRESSED. The pause lets late stream bytes arrive before they are discarded, so that
// they do not mix with the next reply.
void ArduinoCOM::end_stream() {
    send_packet({{"stop_ack", 1.0}});
    pause(timings_.stream_flush_pause);
    port_.discard_input();
}

PositionStreams ArduinoCOM::move(const PacketFields& targets, const std::vector<int>& motor_ids) {
    // No reply is awaited, so the bytes that follow are left to the stream reader instead of
    // collecting in received_.
    send_packet(targets, false);
    auto streams = read_position_stream(motor_ids);
    if (check_button_pressed()) {
        throw TWCtrlException(BUTTON_PRESSED_MESSAGE, ErrorCode::BUTTON_PRESSED);
    }
    return streams;
}

PositionStreams ArduinoCOM::move_camera(double z) { return move({{"zr", z}}, {CAMERA_MOTOR}); }

PositionStreams ArduinoCOM::move_gimbal(std::optional<double> x, std::optional<double> y) {
    if (!x && !y) throw std::invalid_argument("move_gimbal needs an x or a y angle");
    PacketFields targets;
    // Tests whether an angle was given, not its value, so an angle of 0 is sent.
    if (x) targets.push_back({"xr", *x});
    if (y) targets.push_back({"yr", *y});
    // Both gimbal motors are awaited even when one axis was commanded, so the other must also
    // report that it is still, or the stream fall silent.
    return move(targets, {GIMBAL_X_MOTOR, GIMBAL_Y_MOTOR});
}

bool ArduinoCOM::check_button_pressed() {
    const auto reply = send_packet({{"read", 3.0}});
    return reply && reply_flag(*reply, "bon");
}

// Uses the short reply timeout and returns at the first answer. Running out of attempts is not an
// error here, so a silent controller shows up only in later exchanges.
void ArduinoCOM::probe() {
    for (int attempt = 0; attempt < timings_.probe_attempts; ++attempt) {
        const auto status = send_packet({{"read", 0.0}}, true, timings_.short_reply_timeout);
        logger->debug("Arduino BOOT: {}", status ? status->dump() : "");
        if (status) return;
        pause(timings_.probe_pause);
    }
}

}  // namespace lv::tw
