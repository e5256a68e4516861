#include "frames.hpp"

#include <gtest/gtest.h>

namespace lv::ql::testing {

sim::CameraSimulator& simulator() {
    static const auto installed = sim::install_camera_simulator();
    return *installed;
}

}  // namespace lv::ql::testing

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    lv::ql::testing::simulator();  // the camera SDK of this process, before anything loads it
    return RUN_ALL_TESTS();
}
