// The main of test programs that use simulated cameras: the simulator becomes the process's
// camera SDK before anything loads it.
#include <gtest/gtest.h>

#include "sim/camera_simulator.hpp"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    sim::install_camera_simulator();
    return RUN_ALL_TESTS();
}
