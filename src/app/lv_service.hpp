#pragma once
// The service's single unit manager: the units of the last hardware scan, the unit the browser
// selected, and the status emitter the selected unit publishes through.
//
// Web handlers use it one at a time on the serial executor. Threads of their own (the preview
// tasks) never touch it: they read the selected unit through active_unit_view().

#include <memory>
#include <optional>
#include <string>

#include "nvhw/shared_slot.hpp"
#include "nvhw/units/singleton.hpp"
#include "nvhw/units/unit_manager.hpp"

namespace app {

// The selected unit as other threads see it; safe from any thread.
class ActiveUnitView {
  public:
    std::shared_ptr<nvhw::NVUnit> unit() const { return unit_.load(); }
    void set(std::shared_ptr<nvhw::NVUnit> unit) { unit_.store(std::move(unit)); }

  private:
    nvhw::SharedSlot<nvhw::NVUnit> unit_;
};

class LVService : public nvhw::NVUnitManager {
  public:
    // Scans the hardware; holds no units until build_units_from_backend.
    LVService();
    // Clears the view: a dropped service has nothing selected.
    ~LVService() override;

    // The one instance, built (and so scanning the hardware) on first use and after
    // nvhw::Singleton::reset().
    static std::shared_ptr<LVService> instance() { return nvhw::Singleton::instance<LVService>(); }

    // The selected unit; null when nothing is selected or that unit is no longer held.
    std::shared_ptr<nvhw::NVUnit> active_lv_unit() const;
    // Whether a unit is selected, also one that a hardware scan has since removed.
    bool has_selection() const { return _selected_lv_unit_sn.has_value(); }
    // Deselects the current unit and activates `value` with the status emitter; true. Selecting
    // the selected unit again does nothing. Throws std::invalid_argument "Unit <value> not found
    // in registered units." when no unit has that serial number, and what the unit's activate
    // throws (the new selection is then already stored).
    bool select_lv_unit(const std::string& value);
    // Deactivates the selected unit, if it is still held, and clears the selection; true.
    bool deselect_lv_unit();
    // Kept for the next activation; an empty function for none.
    void set_status_emitter(nvhw::StatusEmitter emitter);
    // Passes the user's input to the selected unit when its "unit" names that unit; otherwise
    // logs "Unit: <unit> is not active" and drops it.
    void handle_user_input(const nvhw::Json& data);

    // The first unit, in build order, of the tag-reader class `TagReader`; null with a warning
    // when there is none.
    template <class TagReader>
    std::shared_ptr<TagReader> get_tagplate_unit() const;

    // Always equal to active_lv_unit(), for threads other than the handlers; null from the
    // moment the service is dropped.
    std::shared_ptr<const ActiveUnitView> active_unit_view() const { return view_; }

  protected:
    void on_units_changed() override;

  private:
    void publish_active_unit();
    void warn_no_tagplate_unit(const std::string& failure) const;

    std::optional<std::string> _selected_lv_unit_sn;
    // The unit object that was activated: a hardware scan may rebuild a unit under the
    // selected serial number, and selecting it again must activate the new object.
    std::weak_ptr<nvhw::NVUnit> activated_unit_;
    nvhw::StatusEmitter _status_emitter;
    const std::shared_ptr<ActiveUnitView> view_ = std::make_shared<ActiveUnitView>();
};

template <class TagReader>
std::shared_ptr<TagReader> LVService::get_tagplate_unit() const {
    try {
        for (const auto& serial_number : units()) {
            if (auto reader = std::dynamic_pointer_cast<TagReader>((*this)[serial_number])) {
                return reader;
            }
        }
        warn_no_tagplate_unit("");
    } catch (const std::exception& failure) {
        warn_no_tagplate_unit(failure.what());
    }
    return nullptr;
}

}  // namespace app
