#include "nvhw/units/unit_manager.hpp"

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "nvhw/cameras/daheng.hpp"
#include "nvhw/units/backend_lookup.hpp"
#include "nvhw/units/errors.hpp"

namespace nvhw {
namespace {

// Serialised only when the line is written.
auto log_text(const Json& value) {
    return deferred_text(
        [&value] { return value.dump(-1, ' ', false, Json::error_handler_t::replace); });
}

// The serial number of each entry, checked before anything changes; none for an entry whose
// serial_number is not text.
std::vector<std::optional<std::string>> entry_serial_numbers(const Json& units) {
    if (!units.is_array())
        throw std::invalid_argument("The unit configuration is not a list of unit entries");
    std::vector<std::optional<std::string>> serial_numbers;
    for (const Json& entry : units) {
        if (!entry.is_object()) throw std::invalid_argument("A unit entry is not an object");
        const auto serial_number = entry.find("serial_number");
        if (serial_number == entry.end())
            throw std::invalid_argument("A unit entry has no serial_number");
        serial_numbers.push_back(serial_number->is_string()
                                     ? std::optional(serial_number->get<std::string>())
                                     : std::nullopt);
    }
    return serial_numbers;
}

Json& hardware_record(Json& entry) {
    const auto hardware = entry.find("hardware");
    if (hardware == entry.end() || !hardware->is_object()) {
        throw std::invalid_argument("The unit entry has no hardware record");
    }
    return *hardware;
}

// A copy: adding port_map to the record may move its other values.
Json serial_devices_of(const Json& hardware) {
    const auto serials_sn = hardware.find("serials_sn");
    if (serials_sn == hardware.end() || !serials_sn->is_array()) {
        throw std::invalid_argument("The hardware record has no serials_sn list");
    }
    return *serials_sn;
}

Json& port_map_of(Json& hardware) {
    Json& port_map = hardware["port_map"];
    if (port_map.is_null()) port_map = Json::object();
    if (!port_map.is_object())
        throw std::invalid_argument("The hardware record's port_map is not a mapping");
    return port_map;
}

}  // namespace

NVUnitManager::NVUnitManager(std::string_view logger_name) : NVLoggedObject(logger_name) {
    scan_hardware();
    logger->info("Norvane Unit Manager initialized.Detected cameras: {}Detected serial devices: {}",
                 log_text(Json(cameras_)), log_text(Json(serials_)));
}

void NVUnitManager::scan_hardware() {
    cameras_ = cameras::scan_gx_cameras();
    serials_ = scan_serial_devices();
}

UnitLookup::UnitLookup(std::shared_ptr<LoggerBase> logger, std::string token, std::string url,
                       std::vector<std::string> cameras, std::vector<std::string> serial_numbers,
                       HttpTimeouts timeouts)
    : logger_(std::move(logger)),
      token_(std::move(token)),
      url_(std::move(url)),
      cameras_(std::move(cameras)),
      serial_numbers_(std::move(serial_numbers)),
      timeouts_(timeouts) {}

Json UnitLookup::fetch() const {
    if (cameras_.empty() && serial_numbers_.empty()) {
        logger_->warning("No cameras or serial devices detected.");
        return Json::array();
    }
    try {
        auto units =
            fetch_unit_models_from_backend(token_, url_, cameras_, serial_numbers_, timeouts_);
        logger_->debug("Fetched units from backend: {}", log_text(units));
        if (units.empty()) logger_->warning("Failed to fetch device models from backend.");
        return units;
    } catch (const BackendLookupError& error) {
        logger_->error("{}", error.what());
        throw;
    }
}

UnitLookup NVUnitManager::unit_lookup(std::string_view token, std::string_view url) const {
    logger->info("Building units from backend");
    std::vector<std::string> serial_numbers;
    for (const auto& [serial_number, port] : serials_) serial_numbers.push_back(serial_number);
    return UnitLookup(logger, std::string(token), std::string(url), cameras_,
                      std::move(serial_numbers), backend_timeouts);
}

void NVUnitManager::build_units_from_lookup(Json& units) {
    try {
        build_units(units);
    } catch (const std::invalid_argument& error) {  // refused before anything changed
        logger->error("{}", error.what());
        throw BackendLookupError(error.what());
    }
}

void NVUnitManager::build_units_from_backend(std::string_view token, std::string_view url) {
    auto units = unit_lookup(token, url).fetch();
    build_units_from_lookup(units);
}

void NVUnitManager::build_units(Json& units) {
    const auto serial_numbers = entry_serial_numbers(units);
    clear_units_missing_from(serial_numbers);
    for (std::size_t index = 0; index < serial_numbers.size(); ++index) {
        if (!serial_numbers[index]) {
            logger->error("Skipped a unit entry whose serial_number is not text: {}",
                          log_text(units[index]["serial_number"]));
            continue;
        }
        const std::string& serial_number = *serial_numbers[index];
        try {
            build_unit(serial_number, units[index]);
        } catch (const std::exception& error) {
            logger->error("Failed to build unit {}: {}", serial_number, error.what());
        } catch (...) {
            logger->error("Failed to build unit {}: {}", serial_number, "unknown exception");
        }
    }
}

void NVUnitManager::clear_units_missing_from(
    const std::vector<std::optional<std::string>>& serial_numbers) {
    for (auto unit = units_.begin(); unit != units_.end();) {
        if (std::ranges::find(serial_numbers, unit->first) != serial_numbers.end()) {
            ++unit;
            continue;
        }
        logger->info("Clearing existing unit {}", unit->first);
        unit->second->stop();
        unit = units_.erase(unit);
        on_units_changed();
    }
}

void NVUnitManager::build_unit(const std::string& serial_number, Json& entry) {
    if (contains(serial_number)) return;  // kept as it is, even when its record changed
    const std::string model_id = serial_number.substr(0, serial_number.find('-'));
    const UnitFactory factory = get(model_id);
    if (!factory) throw InvalidUnitModelError();
    Json& hardware = hardware_record(entry);
    for (const Json& device : serial_devices_of(hardware)) {
        if (!device.is_string())
            throw std::invalid_argument("The hardware record's serials_sn holds a non-text");
        const auto& device_sn = device.get_ref<const std::string&>();
        const auto port = serials_.find(device_sn);
        if (port == serials_.end()) throw SerialDeviceNotFoundError(device_sn);
        port_map_of(hardware)[device_sn] = port->second;
    }
    auto unit = factory(serial_number, hardware);
    if (!unit) throw std::logic_error("The unit class of model " + model_id + " built no unit");
    units_.emplace_back(serial_number, std::move(unit));
    on_units_changed();
}

bool NVUnitManager::boot_units(NVUnit::Seconds delay) {
    bool all_started = true;
    for (const auto& [serial_number, unit] : units_) {
        if (!unit->is_running()) all_started = unit->start(delay) && all_started;
    }
    return all_started;
}

bool NVUnitManager::stop() {
    bool all_stopped = true;
    for (const auto& [serial_number, unit] : units_) all_stopped = unit->stop() && all_stopped;
    return all_stopped;
}

bool NVUnitManager::remove(std::string_view serial_number) {
    const bool removed =
        std::erase_if(units_, [&](const auto& unit) { return unit.first == serial_number; }) > 0;
    if (removed) on_units_changed();
    return removed;
}

NVUnitManager::UnitList::const_iterator NVUnitManager::find(std::string_view serial_number) const {
    return std::ranges::find(units_, serial_number,
                             [](const auto& unit) -> std::string_view { return unit.first; });
}

std::shared_ptr<NVUnit> NVUnitManager::operator[](std::string_view serial_number) const {
    const auto found = find(serial_number);
    if (found == units_.end())
        throw std::out_of_range("No unit with serial number " + std::string(serial_number));
    return found->second;
}

bool NVUnitManager::contains(std::string_view serial_number) const {
    return find(serial_number) != units_.end();
}

}  // namespace nvhw
