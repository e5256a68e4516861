#include <gtest/gtest.h>

#include "gx/backend.hpp"
#include "gx/device_manager.hpp"
#include "gx/errors.hpp"

namespace {

TEST(SdkAbsent, EveryLoadFailsAndTheChoiceIsClosedAfterwards) {
    EXPECT_THROW(gx::load_sdk(), gx::LoadError);
    EXPECT_THROW(gx::DeviceManager{}, gx::LoadError);
    EXPECT_THROW(gx::use_backend(std::shared_ptr<gx::Backend>()), std::invalid_argument);

    class NoCameras : public gx::Backend {
        std::vector<gx::DeviceInfo> update_all_device_list() override { return {}; }
        std::shared_ptr<gx::Device> open_device_by_sn(const std::string&) override {
            return nullptr;
        }
    };
    EXPECT_THROW(gx::use_backend(std::make_shared<NoCameras>()), std::logic_error);
    EXPECT_THROW(gx::DeviceManager{}, gx::LoadError);
}

}  // namespace
