#pragma once

#include <memory>
#include <string>
#include <vector>

#include "gx/device.hpp"

namespace gx {

struct DeviceInfo {
    std::string sn;  // serial number
    std::string model_name;
    std::string vendor_name;
};

// One implementation of the SDK: the simulator, or a driver for real cameras.
class Backend {
  public:
    virtual ~Backend() = default;

    // Makes the backend ready (a driver library opened, say); load_sdk calls it once, when
    // the SDK is first loaded. Fails with LoadError when the backend cannot work here.
    virtual void load() {}

    // The connected cameras, in the backend's order.
    virtual std::vector<DeviceInfo> update_all_device_list() = 0;
    // Fails with NotFoundDevice when no connected camera has that serial number.
    virtual std::shared_ptr<Device> open_device_by_sn(const std::string& sn) = 0;
};

// Chooses the backend behind the SDK. Call it at most once, before the SDK is first
// loaded (the first DeviceManager); afterwards it fails with std::logic_error. Without a
// call the SDK is absent.
void use_backend(std::shared_ptr<Backend> backend);

// The chosen backend, loaded. The first call fixes the choice and loads it; with none
// chosen, or one that failed to load, every call fails with LoadError.
std::shared_ptr<Backend> load_sdk();

}  // namespace gx
