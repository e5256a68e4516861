#pragma once
// The pauses and time limits of the motion controller link. The defaults are the
// instrument's; tests shorten them.

#include <chrono>

namespace lv::tw {

struct LinkTimings {
    using ms = std::chrono::milliseconds;

    ms packet_pause{100};         // after each packet written
    ms reply_poll_pause{50};      // after each look for a reply
    ms read_timeout{2000};        // the longest a read waits for a first byte
    ms reply_timeout{5000};       // how long a command waits for each packet's reply
    ms short_reply_timeout{500};  // the same in the start-up probe and the recovery
    ms reset_pause{500};          // after the reset pulse, for the board to restart
    int probe_attempts = 10;      // start-up probes before the controller is taken as silent
    ms probe_pause{100};          // between start-up probes
    ms stream_poll{10};           // how long the motion wait blocks on the port at a time
    ms stream_silence{3000};      // a motion wait with no byte for this long ends
    ms stream_flush_pause{200};   // after the end-of-stream acknowledgement, before the flush
    ms motion_margin{10000};      // added to twice the time a commanded motion needs
    ms motion_cap{180000};        // the longest any motion wait lasts
};

}  // namespace lv::tw
