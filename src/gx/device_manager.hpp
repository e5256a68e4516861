#pragma once

#include <memory>
#include <string>
#include <vector>

#include "gx/backend.hpp"

namespace gx {

// Entry point of the SDK: finds and opens cameras. Construction loads the SDK and fails
// with LoadError when it is absent.
class DeviceManager {
  public:
    DeviceManager();

    std::vector<DeviceInfo> update_all_device_list();
    std::shared_ptr<Device> open_device_by_sn(const std::string& sn);

  private:
    std::shared_ptr<Backend> backend_;
};

}  // namespace gx
