#pragma once
// The cameras the hardware scan finds, for tests: a camera SDK backend that only lists them.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gx/backend.hpp"
#include "gx/errors.hpp"

namespace nvhw::testing {

class FakeCameras : public gx::Backend {
  public:
    // The process's camera SDK; installed on first use, which must come before any camera scan.
    static FakeCameras& installed() {
        static const auto backend = [] {
            auto cameras = std::make_shared<FakeCameras>();
            gx::use_backend(cameras);
            return cameras;
        }();
        return *backend;
    }

    void set(std::vector<std::string> serial_numbers) {
        std::lock_guard lock(mutex_);
        serial_numbers_ = std::move(serial_numbers);
    }
    int scans() const {
        std::lock_guard lock(mutex_);
        return scans_;
    }

    std::vector<gx::DeviceInfo> update_all_device_list() override {
        std::lock_guard lock(mutex_);
        ++scans_;
        std::vector<gx::DeviceInfo> devices;
        for (const auto& sn : serial_numbers_)
            devices.push_back({sn, "MER2-503-36U3M", "Daheng Imaging"});
        return devices;
    }
    std::shared_ptr<gx::Device> open_device_by_sn(const std::string& sn) override {
        throw gx::NotFoundDevice("No camera with serial number " + sn);
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> serial_numbers_;
    int scans_ = 0;
};

}  // namespace nvhw::testing
