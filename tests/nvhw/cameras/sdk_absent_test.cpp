#include <gtest/gtest.h>

#include "gx/errors.hpp"
#include "log_capture.hpp"
#include "nvhw/cameras/camera_sdk.hpp"
#include "nvhw/cameras/daheng.hpp"
#include "nvhw/cameras/daheng_camera.hpp"
#include "nvhw/cameras/errors.hpp"

namespace {

using nvhw::cameras::MissingVendorAPIError;

// First in this file: the first load is the one that prints.
TEST(SdkAbsent, TheFirstLoadPrintsTheFailureAndTheWarning) {
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(nvhw::cameras::load_camera_sdk().available());
    nvhw::cameras::load_camera_sdk();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Camera SDK library not found: no camera backend is installed\n"
              "Warning: Galaxy SDK drivers are not installed.\n");
}

TEST(SdkAbsent, ScanWarnsAndFindsNoCameras) {
    nvhw::cameras::testing::LogCapture log("cameras.daheng");
    EXPECT_TRUE(nvhw::cameras::scan_gx_cameras().empty());
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{
                  "WARNING Galaxy SDK drivers not installed; no Daheng cameras available."});
}

TEST(SdkAbsent, ConstructionFailsWithTheLoadErrorAsCause) {
    try {
        nvhw::cameras::DahengCamera camera("SIM-1");
        FAIL() << "constructed without the SDK";
    } catch (const MissingVendorAPIError& error) {
        EXPECT_STREQ(error.what(),
                     "The camera vendor's API (Galaxy SDK) is not available; Daheng camera support "
                     "is disabled.");
        EXPECT_THROW(error.rethrow_nested(), gx::LoadError);
    }
}

TEST(SdkAbsent, FramesCannotBeTakenEither) {
    const gx::RawImage frame(0, gx::FrameStatus::SUCCESS,
                             std::make_shared<const cv::Mat>(2, 2, CV_8UC1));
    EXPECT_THROW(nvhw::cameras::update_stream_image(frame), MissingVendorAPIError);
}

}  // namespace
