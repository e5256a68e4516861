#pragma once
// The scene controls of a simulated workstation, routes under /sim/ that exist only in the
// simulated mode:
//   GET  /sim/devices                      the cameras, serial devices, pads, motion
//                                          controllers, stand-in backend, tag board
//   POST /sim/cameras/<sn>/stone           {"x", "y", "radius", "present"}, each optional
//   POST /sim/cameras/<sn>/unplug|replug
//   POST /sim/cameras/<sn>/scene           {"aligned_tilt": {"x", "y"}, "best_focus"}, each
//                                          optional
//   POST /sim/cameras/<sn>/frame_faults    {"incomplete_every", "drop_every",
//                                           "miss_trigger_every"}: 0 is none
//   POST /sim/backend/behaviour            {"failure", "delay_ms"}
//   POST /sim/pads/<sn>/lay                {"kind", "uid"} or {"kind": "written", "record"}
//   POST /sim/pads/<sn>/lift               {"uid"}; without one every tag
//   POST /sim/pads/<sn>/faults             {"silent", "ending", "cancelled_states",
//                                           "chunk_bytes", "garbage"}, each optional
//   POST /sim/pads/<sn>/unplug|replug
//   POST /sim/controllers/<sn>/button          presses the reset button (latches bon)
//   POST /sim/controllers/<sn>/position        {"x", "y", "z"}, each optional: the axes rest there
//   POST /sim/controllers/<sn>/faults          {"silent", "reply_delay_ms", "malformed_replies",
//                                               "stalled_axis", "garbage"}, each optional
//   POST /sim/controllers/<sn>/unplug|replug
//   POST /sim/tagboard                         {"on", "slow_handshake"}, each optional
// Bodies that fail validation get the service's refusal (400) naming each field.

#include <cstdint>

namespace sim::workstation {
class SimulatedWorkstation;
}

namespace app {

class LVApp;

// Registers the routes before serving starts; the workstation must outlive the server.
// `relay_port` is where the tag-board relay listens, for the listing of the tag board.
void register_scene_routes(LVApp& app, sim::workstation::SimulatedWorkstation& workstation,
                           std::uint16_t relay_port);

}  // namespace app
