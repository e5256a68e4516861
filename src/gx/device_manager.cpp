#include "gx/device_manager.hpp"

namespace gx {

DeviceManager::DeviceManager() : backend_(load_sdk()) {}

std::vector<DeviceInfo> DeviceManager::update_all_device_list() {
    return backend_->update_all_device_list();
}

std::shared_ptr<Device> DeviceManager::open_device_by_sn(const std::string& sn) {
    return backend_->open_device_by_sn(sn);
}

}  // namespace gx
