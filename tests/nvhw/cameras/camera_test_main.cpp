#include "camera_fixture.hpp"

namespace nvhw::cameras::testing {

sim::CameraSimulator& simulator() {
    static const auto installed = sim::install_camera_simulator();
    return *installed;
}

}  // namespace nvhw::cameras::testing

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    nvhw::cameras::testing::simulator();  // the SDK of this process, before anything loads it
    return RUN_ALL_TESTS();
}
