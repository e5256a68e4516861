#include "sim/backend/unit_table.hpp"

#include <algorithm>
#include <fstream>

#include "bounded_json/parse.hpp"

namespace sim::backend {
namespace {

using nlohmann::ordered_json;

// Whether the entry's hardware lists one of `sent` under `key`.
bool lists_any(const ordered_json& entry, const char* key, const std::vector<std::string>& sent) {
    const auto hardware = entry.find("hardware");
    if (hardware == entry.end() || !hardware->is_object()) return false;
    const auto devices = hardware->find(key);
    if (devices == hardware->end() || !devices->is_array()) return false;
    return std::any_of(devices->begin(), devices->end(), [&](const ordered_json& device) {
        return device.is_string() && std::find(sent.begin(), sent.end(),
                                               device.get_ref<const std::string&>()) != sent.end();
    });
}

}  // namespace

UnitTable::UnitTable(ordered_json entries) : entries_(std::move(entries)) {
    const bool list_of_objects =
        entries_.is_array() &&
        std::all_of(entries_.begin(), entries_.end(),
                    [](const ordered_json& entry) { return entry.is_object(); });
    if (!list_of_objects) throw BadUnitTable("a units table is a JSON list of unit entries");
}

UnitTable UnitTable::from_file(const std::filesystem::path& path) {
    std::ifstream file(path);
    if (!file) throw BadUnitTable("cannot read units table " + path.string());
    try {
        return UnitTable(bounded_json::parse<ordered_json>(file));
    } catch (const std::exception& error) {
        throw BadUnitTable("units table " + path.string() + ": " + error.what());
    }
}

UnitTable UnitTable::example() {
    return UnitTable(bounded_json::parse<ordered_json>(R"([
        {"serial_number": "K47310-0001",
         "hardware": {"cameras_sn": ["SIMQM0001"], "serials_sn": [], "exposure": 10000}},
        {"serial_number": "K58640-0001",
         "hardware": {"cameras_sn": ["SIMTW0001"], "serials_sn": ["SIMARD0001"], "exposure": 20000}},
        {"serial_number": "KTRv1-0001", "hardware": {"serials_sn": ["SIMTAG01A"]}}
    ])"));
}

ordered_json UnitTable::units_for(const std::vector<std::string>& cameras,
                                  const std::vector<std::string>& serial_devices) const {
    ordered_json units = ordered_json::array();
    for (const auto& entry : entries_) {
        if (lists_any(entry, "cameras_sn", cameras) ||
            lists_any(entry, "serials_sn", serial_devices)) {
            units.push_back(entry);
        }
    }
    return units;
}

}  // namespace sim::backend
