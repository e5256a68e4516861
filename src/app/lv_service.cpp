#include "app/lv_service.hpp"

#include <stdexcept>

namespace app {

LVService::LVService() : NVUnitManager("LVService") {}

LVService::~LVService() { view_->set(nullptr); }

std::shared_ptr<nvhw::NVUnit> LVService::active_lv_unit() const {
    if (!_selected_lv_unit_sn || !contains(*_selected_lv_unit_sn)) return nullptr;
    return (*this)[*_selected_lv_unit_sn];
}

bool LVService::select_lv_unit(const std::string& value) {
    if (!contains(value)) {
        throw std::invalid_argument("Unit " + value + " not found in registered units.");
    }
    const auto unit = (*this)[value];
    if (_selected_lv_unit_sn == value && activated_unit_.lock() == unit) return true;
    logger->info("Selected unit changed from {} to {}", _selected_lv_unit_sn.value_or(""), value);
    deselect_lv_unit();
    _selected_lv_unit_sn = value;
    activated_unit_ = unit;
    publish_active_unit();
    unit->activate(_status_emitter);
    return true;
}

bool LVService::deselect_lv_unit() {
    if (!_selected_lv_unit_sn) return true;
    logger->info("Deselecting unit {}", *_selected_lv_unit_sn);
    if (const auto unit = active_lv_unit()) unit->deactivate();
    _selected_lv_unit_sn.reset();
    activated_unit_.reset();
    publish_active_unit();
    return true;
}

void LVService::set_status_emitter(nvhw::StatusEmitter emitter) {
    _status_emitter = std::move(emitter);
}

void LVService::handle_user_input(const nvhw::Json& data) {
    const nvhw::Json* unit = nullptr;
    if (data.is_object()) {
        if (const auto found = data.find("unit"); found != data.end()) unit = &*found;
    }
    const bool names_selected =
        unit && unit->is_string() && _selected_lv_unit_sn == unit->get<std::string>();
    if (!names_selected) {
        const std::string written = !unit || unit->is_null() ? ""
                                    : unit->is_string()      ? unit->get<std::string>()
                                                             : unit->dump();
        logger->error("Unit: {} is not active", written);
        return;
    }
    if (const auto selected = active_lv_unit()) selected->handle_user_input(data);
}

void LVService::on_units_changed() { publish_active_unit(); }

void LVService::publish_active_unit() { view_->set(active_lv_unit()); }

void LVService::warn_no_tagplate_unit(const std::string& failure) const {
    logger->warning("Error when attempting to get a tagplate unit: {}", failure);
}

}  // namespace app
