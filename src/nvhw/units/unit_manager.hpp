#pragma once
// The registry of unit models and the manager of the live units.
//
// A unit model registers its class under its model ids when the program loads, with a static
// registrar in the model's source file:
//
//   const nvhw::UnitRegistrar<K47310> registrar{"K47310", "K47311", "K47312"};
//
// (A registrar in a static library is linked only when something pulls in its object file,
// so model libraries are linked whole, e.g. as CMake OBJECT libraries.)
//
// There is one manager per process, obtained through Singleton (the service is its subclass).
// It is used from the web handlers, one at a time, and takes no locks of its own.

#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "nvhw/logged_object.hpp"
#include "nvhw/units/http_client.hpp"
#include "nvhw/units/json.hpp"
#include "nvhw/units/serial_scan.hpp"
#include "nvhw/units/unit.hpp"

namespace nvhw {

// Builds a unit of one model from its serial number and hardware record.
using UnitFactory =
    std::function<std::shared_ptr<NVUnit>(std::string serial_number, Json hardware)>;

// The backend lookup of the devices one scan found, copied out of the manager so that it can
// run on any thread while the manager goes on.
class UnitLookup {
  public:
    UnitLookup(std::shared_ptr<LoggerBase> logger, std::string token, std::string url,
               std::vector<std::string> cameras, std::vector<std::string> serial_numbers,
               HttpTimeouts timeouts);
    // The backend's unit entries for the devices; without devices the backend is not asked
    // and the list is empty. Throws BackendLookupError (logged) when the lookup fails, and
    // std::invalid_argument for a token holding control characters.
    Json fetch() const;

  private:
    std::shared_ptr<LoggerBase> logger_;
    std::string token_;
    std::string url_;
    std::vector<std::string> cameras_;
    std::vector<std::string> serial_numbers_;
    HttpTimeouts timeouts_;
};

class NVUnitManager : public NVLoggedObject {
  public:
    // `logger_name` is the concrete class's name ("LVService" for the service). Scans the
    // hardware and logs what it found.
    explicit NVUnitManager(std::string_view logger_name = "NVUnitManager");
    NVUnitManager(const NVUnitManager&) = delete;
    NVUnitManager& operator=(const NVUnitManager&) = delete;

    // The model registry, shared by all managers. A later registration of an id replaces the
    // earlier one.
    static void register_model(std::string model_id, UnitFactory factory);
    // The factory registered under the id; empty when there is none.
    static UnitFactory get(std::string_view model_id);

    // Camera serial numbers and serial devices, found anew.
    void scan_hardware();
    // Asks the backend which units the scanned devices form and builds them (build_units);
    // without devices the backend is not asked and all units are cleared. When the lookup
    // fails (no answer, a refusal, a reply that is not a list of unit entries) nothing
    // changes: the failure is logged and thrown as BackendLookupError.
    void build_units_from_backend(std::string_view token, std::string_view url);
    // The two steps of build_units_from_backend: the lookup of the devices last scanned, and
    // the building from its entries, which throws BackendLookupError (logged) before changing
    // anything when they are not a list of unit entries.
    UnitLookup unit_lookup(std::string_view token, std::string_view url) const;
    void build_units_from_lookup(Json& units);
    // Makes the units those of `units` (backend unit entries): units not among them are
    // stopped and removed, units already held are kept as they are, new ones are built. A
    // failure to build one entry is logged and skips that entry, as does an entry whose
    // serial_number is not text. Each entry's hardware record gets its `port_map` filled in
    // place. Throws std::invalid_argument, before changing anything, unless `units` is a list
    // of objects that each have a serial_number.
    void build_units(Json& units);
    // Starts every unit that is not running; true when all of them started.
    bool boot_units(NVUnit::Seconds delay = NVUnit::Seconds::zero());
    // Stops every unit; true when every one of them stopped. The units stay.
    bool stop();
    // Takes the unit out of the manager without stopping it; false when there was none.
    bool remove(std::string_view serial_number);

    // The unit; throws std::out_of_range when there is none with that serial number.
    std::shared_ptr<NVUnit> operator[](std::string_view serial_number) const;
    bool contains(std::string_view serial_number) const;

    const std::vector<std::string>& cameras() const noexcept { return cameras_; }
    const SerialDevices& serials() const noexcept { return serials_; }
    // Serial numbers of the live units, in the order they were built; the view follows later
    // changes of the units.
    auto units() const { return std::views::keys(units_); }

    // Time limits of the backend lookup.
    HttpTimeouts backend_timeouts;

  protected:
    // Runs after every addition or removal of a unit, on the thread that made it.
    virtual void on_units_changed() {}

  private:
    using UnitList = std::vector<std::pair<std::string, std::shared_ptr<NVUnit>>>;

    UnitList::const_iterator find(std::string_view serial_number) const;
    void clear_units_missing_from(const std::vector<std::optional<std::string>>& serial_numbers);
    void build_unit(const std::string& serial_number, Json& entry);

    UnitList units_;  // insertion order
    std::vector<std::string> cameras_;
    SerialDevices serials_;
};

// Registers `Unit`, constructible from a serial number and a hardware record, under each id.
template <class Unit>
class UnitRegistrar {
  public:
    UnitRegistrar(std::initializer_list<std::string_view> model_ids) {
        for (const std::string_view id : model_ids) {
            NVUnitManager::register_model(
                std::string(id), [](std::string serial_number, Json hardware) {
                    return std::static_pointer_cast<NVUnit>(
                        std::make_shared<Unit>(std::move(serial_number), std::move(hardware)));
                });
        }
    }
};

}  // namespace nvhw
