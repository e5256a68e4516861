#pragma once
// The link to the Tarnwick instrument's motion controller: JSON commands out, JSON replies and
// position streams in, over a serial port.
//
// One thread (the owning unit's) makes every exchange; cancel_request and stop_request are the
// only calls meant for other threads.

#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lv/tw/arduino_data_packet.hpp"
#include "lv/tw/link_timings.hpp"
#include "lv/tw/motion_budget.hpp"
#include "lv/tw/position_stream.hpp"
#include "lv/tw/replies.hpp"
#include "nvhw/logged_object.hpp"
#include "serial/serial_port.hpp"

namespace lv::tw {

class ArduinoCOM : public nvhw::NVLoggedObject {
  public:
    // Opens the port (115200 baud, 8N1), pulses the reset and probes the controller, and
    // completes whether or not it answered. Throws serial::SerialError when the port cannot
    // be opened (also when it is open already).
    explicit ArduinoCOM(const std::string& port, const LinkTimings& timings = {});

    // DTR low, then high, then the board's restart pause. Skipped, with a debug line, on a
    // port without modem lines.
    void reset();

    // The next motion wait, or the one running, fails with CANCELLED; the request is used up
    // by that wait.
    void cancel_request();
    // The motion wait running and every later one fail with CANCELLED at once, and so does
    // every later command; a wait for a reply ends after its current read: the owner is going
    // away. The request stays.
    void stop_request();
    bool stop_requested() const { return stop_requested_; }

    // Writes the text and waits until it has gone out.
    void send(std::string_view text);

    // Sends a command, the fields in the given order, at most three keys a packet; without
    // fields, the full status query. A key that is not a packet key is dropped with a
    // warning. With `wait_ack`, waits up to `timeout` for each packet's reply and returns the
    // replies merged, none when no packet was answered. Throws TWCtrlException:
    // BUTTON_PRESSED when a reply reports the button (the rest of the command is not sent);
    // UNKNOWN, sending nothing, when a value is not a finite number.
    std::optional<nlohmann::json> send_packet(const PacketFields& fields = {},
                                              bool wait_ack = true);
    std::optional<nlohmann::json> send_packet(const PacketFields& fields, bool wait_ack,
                                              std::chrono::milliseconds timeout);

    // One reply: waits up to the read time-out for bytes, then cuts the first whole reply
    // from what has been received. None when no byte came, no reply is complete yet, or the
    // reply is malformed (logged).
    std::optional<nlohmann::json> read_packet();

    // Waits until each motor's stream reports the end of its motion, then acknowledges the
    // end of the stream. Returns each motor's samples. Ends early, normally, after the
    // stream has been silent for a while. Throws TWCtrlException: CANCELLED on a cancel or
    // stop request (nothing is acknowledged); TIMEOUT when the motion lasts far longer than
    // the commanded one needs (after acknowledging).
    PositionStreams read_position_stream(const std::vector<int>& motor_ids);

    // Moves the camera to `z` millimetres and waits for it; the samples of the camera motor.
    // Throws TWCtrlException BUTTON_PRESSED when the button is reported afterwards, and what
    // the wait throws.
    PositionStreams move_camera(double z);
    // Moves the gimbal axes given (at least one) to their angles in degrees and waits; the
    // samples of both gimbal motors. Throws as move_camera.
    PositionStreams move_gimbal(std::optional<double> x, std::optional<double> y);

    // Whether the controller reports the reset button; a missing reply counts as not pressed.
    bool check_button_pressed();

    const LinkTimings& timings() const { return timings_; }

  private:
    void probe();
    std::optional<nlohmann::json> await_reply(std::chrono::milliseconds timeout);
    void take_stream_line(const std::string& received, PositionStreams& streams);
    void end_stream();
    PositionStreams move(const PacketFields& targets, const std::vector<int>& motor_ids);

    LinkTimings timings_;
    serial::SerialPort port_;
    std::atomic<bool> cancel_requested_ = false;
    std::atomic<bool> stop_requested_ = false;
    ReplyBuffer received_;
    MotionBudget budget_;
};

}  // namespace lv::tw
