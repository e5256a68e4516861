#include <gtest/gtest.h>

#include "camera_bus.hpp"

namespace lv_test {

sim::CameraSimulator& camera_bus() {
    static const auto installed = sim::install_camera_simulator();
    return *installed;
}

}  // namespace lv_test

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    lv_test::camera_bus();  // the SDK of this process, before anything loads it
    return RUN_ALL_TESTS();
}
