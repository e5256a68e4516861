#include "nvhw/units/singleton.hpp"

#include <map>
#include <mutex>

namespace nvhw {
namespace {

struct Table {
    std::recursive_mutex mutex;
    std::map<std::type_index, std::shared_ptr<void>> instances;
};

Table& table() {
    static Table instance;
    return instance;
}

}  // namespace

std::shared_ptr<void> Singleton::find_or_create(
    std::type_index type, const std::function<std::shared_ptr<void>()>& create) {
    std::lock_guard lock(table().mutex);
    auto& instances = table().instances;
    if (const auto found = instances.find(type); found != instances.end()) return found->second;
    auto instance = create();
    instances.emplace(type, instance);
    return instance;
}

void Singleton::reset() {
    std::map<std::type_index, std::shared_ptr<void>> dropped;
    {
        std::lock_guard lock(table().mutex);
        dropped.swap(table().instances);
    }
    // The instances go here, outside the lock: destroying them may take a while.
}

}  // namespace nvhw
