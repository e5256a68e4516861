#pragma once
// The units the stand-in backend knows, and which of them a workstation's devices form.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace sim::backend {

class BadUnitTable : public std::invalid_argument {
  public:
    using std::invalid_argument::invalid_argument;
};

// A list of unit entries exactly as the unit lookup answers them, e.g.
//   [{"serial_number": "K47310-0001",
//     "hardware": {"cameras_sn": ["SIMQM0001"], "serials_sn": [], "exposure": 10000}}]
// A unit's devices are the texts in its hardware's `cameras_sn` and `serials_sn`. Entries
// are otherwise taken as they are, so a test can hand its callers a malformed one.
class UnitTable {
  public:
    // Throws BadUnitTable unless `entries` is a list of objects.
    explicit UnitTable(nlohmann::ordered_json entries);
    // Reads a JSON file holding such a list; throws BadUnitTable naming the file.
    static UnitTable from_file(const std::filesystem::path& path);
    // A Quellmark and a Tarnwick instrument and a tag reader, for running without a
    // table of one's own.
    static UnitTable example();

    // The entries that list at least one of the given devices, in table order.
    nlohmann::ordered_json units_for(const std::vector<std::string>& cameras,
                                     const std::vector<std::string>& serial_devices) const;

    const nlohmann::ordered_json& entries() const { return entries_; }

  private:
    nlohmann::ordered_json entries_;
};

}  // namespace sim::backend
