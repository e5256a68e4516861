#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "genicam/aravis.hpp"
#include "gx/backend.hpp"

namespace genicam {

struct BackendOptions {
    // The library to open.
    std::string library = arv::LIBRARY_NAME;
    // Aravis's interfaces to look for cameras on ("GigEVision", "USB3Vision", "Fake"); empty:
    // the ones Aravis enables by default (GigE Vision and USB3 Vision).
    std::vector<std::string> interfaces;
    // The feature file of the cameras of the "Fake" interface, in place of Aravis's own.
    std::optional<std::filesystem::path> fake_camera_features;
};

// The camera SDK on GenICam cameras (USB3 Vision, GigE Vision) through Aravis. The library
// is opened by load, which the SDK calls when it is first used, not when the program starts.
class Backend final : public gx::Backend {
  public:
    explicit Backend(BackendOptions options = {});

    void load() override;
    std::vector<gx::DeviceInfo> update_all_device_list() override;
    std::shared_ptr<gx::Device> open_device_by_sn(const std::string& sn) override;

  private:
    const arv::Library& arv() const;

    const BackendOptions options_;
    std::shared_ptr<const arv::Library> library_;
    std::mutex mutex_;  // Aravis's list of devices is the process's
};

}  // namespace genicam
