// The model registry behind NVUnitManager::register_model and NVUnitManager::get.

#include <map>
#include <mutex>

#include "nvhw/units/unit_manager.hpp"

namespace nvhw {
namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::string, UnitFactory, std::less<>> factories;
};

// Built on first use, so registrars of any translation unit may run before main.
Registry& registry() {
    static Registry instance;
    return instance;
}

}  // namespace

void NVUnitManager::register_model(std::string model_id, UnitFactory factory) {
    std::lock_guard lock(registry().mutex);
    registry().factories.insert_or_assign(std::move(model_id), std::move(factory));
}

UnitFactory NVUnitManager::get(std::string_view model_id) {
    std::lock_guard lock(registry().mutex);
    const auto found = registry().factories.find(model_id);
    return found == registry().factories.end() ? UnitFactory() : found->second;
}

}  // namespace nvhw
