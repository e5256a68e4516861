// The service's camera wrapper on a GenICam camera: Aravis's in-process fake camera is the
// process's camera SDK, described by a feature file that each test writes first (the fake
// camera reads it whenever it is opened).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "fake_interface.hpp"
#include "gx/errors.hpp"
#include "nvhw/cameras/daheng_camera.hpp"
#include "support/eventually.hpp"

namespace {

using genicam::testing::FAKE_SN;
using genicam::testing::mono_camera_features;
using genicam::testing::read_text;

// Of this process: ctest runs each test in a process of its own, several at a time.
const std::filesystem::path FEATURES =
    std::filesystem::temp_directory_path() /
    ("lv-genicam-wrapper-features." + std::to_string(::getpid()) + ".xml");

void describe_camera(const std::string& text) { std::ofstream(FEATURES) << text; }

class CameraWrapper : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        describe_camera(read_text(mono_camera_features()));
        gx::use_backend(
            std::make_shared<genicam::Backend>(genicam::testing::fake_interface(FEATURES)));
    }
};

TEST_F(CameraWrapper, SetsUpTheCameraStreamsIntoItsCacheAndCaptures) {
    describe_camera(read_text(mono_camera_features()));
    nvhw::cameras::DahengCamera camera(FAKE_SN);
    ASSERT_TRUE(camera.is_connected());
    EXPECT_EQ(camera.feature("TriggerMode").get<std::string>(), "ON");
    EXPECT_EQ(camera.feature("TriggerSource").get<std::string>(), "SOFTWARE");
    EXPECT_EQ(camera.feature("LineMode").get<std::string>(), "INPUT");
    EXPECT_EQ(camera.shape(), (std::array<std::int64_t, 2>{2048, 2048}));
    EXPECT_EQ(camera.feature("Width").get<std::int64_t>(), 2048) << "the whole sensor";

    ASSERT_TRUE(camera.streaming_on(nullptr, 20.0));
    EXPECT_TRUE(support::eventually([&] { return camera.stream() != nullptr; }));
    EXPECT_EQ(camera.stream()->size(), cv::Size(2048, 2048));
    camera.streaming_off();
    EXPECT_EQ(camera.stream(), nullptr);

    const auto frame = camera.capture_image();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->size(), cv::Size(2048, 2048));
}

TEST_F(CameraWrapper, ACameraWithoutASettingOfTheSetUpIsRefusedNamingTheFeatureAndTheCamera) {
    std::string text = read_text(mono_camera_features());
    const std::string line_mode = R"(<Enumeration Name="LineMode">)";
    text.replace(text.find(line_mode), line_mode.size(),
                 R"(<Enumeration Name="LineModeOfAnother">)");
    describe_camera(text);
    try {
        nvhw::cameras::DahengCamera camera(FAKE_SN);
        ADD_FAILURE() << "set up";
    } catch (const gx::UnknownFeature& error) {
        EXPECT_STREQ(error.what(), "Camera 1 has no feature LineMode");
    }
}

}  // namespace
