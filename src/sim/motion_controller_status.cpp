/*
 * Keeps the controller's stored settings in a fixed, ordered table and builds the JSON object that
 * answers a packet. Values go in by key through set(), and the grouped readers and status_reply()
 * look them up again. Setting changes a value but never adds an entry. Nothing here locks, so
 * threads sharing a Registers object must guard it themselves.
 */
#include "sim/motion_controller_status.hpp"

#include <algorithm>

#include "sim/motion_controller_wire.hpp"

namespace sim::motion {

Registers::Table Registers::defaults() {
    const ScanRange scan;
    return {{{"xgp", 0},
             {"xgi", 0},
             {"xgd", 0},
             {"ygp", 0},
             {"ygi", 0},
             {"ygd", 0},
             {"zgp", 0},
             {"zgi", 0},
             {"zgd", 0},
             {"xs", 20},
             {"ys", 20},
             {"zs", 50},
             {"m_start_x", scan.start_x},
             {"m_end_x", scan.end_x},
             {"m_start_y", scan.start_y},
             {"m_end_y", scan.end_y},
             {"m_step_y", scan.step_y}}};
}

bool Registers::set(std::string_view key, double value) {
    const auto found = std::ranges::find(registers_, key, &Register::key);
    if (found == registers_.end()) return false;
    found->value = value;
    return true;
}

// The key must be in the table, since the search result is dereferenced without comparing it to
// the end. Renaming a key in defaults() means renaming it in the readers too.
double Registers::get(std::string_view key) const {
    return std::ranges::find(registers_, key, &Register::key)->value;
}

PerAxis<double> Registers::speeds() const { return {get("xs"), get("ys"), get("zs")}; }

ScanRange Registers::scan_range() const {
    return {get("m_start_x"), get("m_end_x"), get("m_start_y"), get("m_end_y"), get("m_step_y")};
}

nlohmann::ordered_json Registers::listing() const {
    nlohmann::ordered_json values = nlohmann::ordered_json::object();
    for (const auto& [key, value] : registers_) values[std::string(key)] = value;
    return values;
}

nlohmann::ordered_json status_reply(std::optional<int> group, const Status& status) {
    nlohmann::ordered_json reply = nlohmann::ordered_json::object();
    // No group becomes -1 and lands in the default case, leaving a reply of bon alone.
    switch (group.value_or(-1)) {
        case 0:
            reply["xp"] = reported(status.positions.x);
            reply["yp"] = reported(status.positions.y);
            break;
        case 1:
            reply["zp"] = reported(status.positions.z);
            reply["zs"] = status.registers.get("zs");
            break;
        case 2:
            reply = status.registers.listing();
            break;
        case 3:
            reply["zmov"] = status.camera_moving;
            break;
        default:
            break;
    }
    // Added after the switch because group 2 assigns the whole object. Being last, bon is also the
    // member whose value malformed() cuts off.
    reply["bon"] = status.button;
    return reply;
}

}  // namespace sim::motion
