#pragma once

#include <memory>

namespace app {

class LVApp;
class LVChannel;
class RfidChannel;

// The hardware scan, the action and cancel requests for the selected unit, its status, and the
// stop of all hardware. The routes' own refusals answer with the error record
//   {"model": "", "serial_number": ..., "status": "error", "error_message": ..., "action_data":
//   null}
// and bodies that fail validation with lv::refusal_answer's 400. The stop of all hardware ends
// the selection on `lv_channel`; `rfid_channel` follows the pad each scan leaves.
void register_hardware_routes(LVApp& app, std::shared_ptr<LVChannel> lv_channel,
                              std::shared_ptr<RfidChannel> rfid_channel);

}  // namespace app
