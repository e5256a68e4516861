#include "gx/backend.hpp"

#include <gtest/gtest.h>

#include "gx/device_manager.hpp"
#include "gx/errors.hpp"

namespace {

class OneCameraBackend : public gx::Backend {
  public:
    std::vector<gx::DeviceInfo> update_all_device_list() override {
        return {{"CAM-1", "stub", "Test"}};
    }
    std::shared_ptr<gx::Device> open_device_by_sn(const std::string& sn) override {
        throw gx::NotFoundDevice("no " + sn);
    }
};

// The choice is process-wide and fixed at the first load, so one test walks through it.
TEST(Backend, IsChosenOnceBeforeTheFirstLoadAndServesEveryDeviceManager) {
    EXPECT_THROW(gx::use_backend(nullptr), std::invalid_argument);
    auto backend = std::make_shared<OneCameraBackend>();
    gx::use_backend(backend);
    EXPECT_THROW(gx::use_backend(backend), std::logic_error);

    gx::DeviceManager manager;
    const auto devices = manager.update_all_device_list();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].sn, "CAM-1");
    EXPECT_THROW(manager.open_device_by_sn("CAM-2"), gx::NotFoundDevice);

    EXPECT_EQ(gx::load_sdk(), backend);
    EXPECT_THROW(gx::use_backend(std::make_shared<OneCameraBackend>()), std::logic_error);
}

}  // namespace
