#include "camera_fixture.hpp"
#include "nvhw/cameras/daheng.hpp"

namespace {

using nvhw::cameras::Image;
using nvhw::cameras::StreamCache;
using nvhw::cameras::testing::CameraModuleTest;
using Module = CameraModuleTest;

TEST_F(Module, ScanWithoutCamerasWarnsAndFindsNone) {
    EXPECT_TRUE(nvhw::cameras::scan_gx_cameras().empty());
    EXPECT_EQ(module_log.lines(), std::vector<std::string>{"WARNING No cameras detected"});
}

TEST_F(Module, ScanListsTheConnectedCamerasInTheSdkOrder) {
    plug("SIM-B");
    plug("SIM-A");
    plug("SIM-C")->unplug();
    EXPECT_EQ(nvhw::cameras::scan_gx_cameras(), (std::vector<std::string>{"SIM-B", "SIM-A"}));
    EXPECT_EQ(
        module_log.lines(),
        (std::vector<std::string>{"INFO Found 2 cameras", "INFO Camera SIM-B: Simulated SIM-CAM",
                                  "INFO Camera SIM-A: Simulated SIM-CAM"}));
}

struct RawCase {
    const char* what;
    gx::FrameStatus status;
    Image pixels;
    bool delivered;
};

TEST_F(Module, UpdateStreamImageStoresCompleteFramesOnly) {
    const Image picture = std::make_shared<const cv::Mat>(3, 4, CV_8UC1, cv::Scalar(9));
    const RawCase cases[] = {
        {"complete", gx::FrameStatus::SUCCESS, picture, true},
        {"incomplete", gx::FrameStatus::INCOMPLETE, picture, false},
        {"no pixels", gx::FrameStatus::SUCCESS, nullptr, false},
        {"empty pixels", gx::FrameStatus::SUCCESS, std::make_shared<const cv::Mat>(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto cache = std::make_shared<StreamCache>();
        const Image before = std::make_shared<const cv::Mat>(1, 1, CV_8UC1);
        cache->set(before);
        const Image result =
            nvhw::cameras::update_stream_image(gx::RawImage(5, c.status, c.pixels), cache);
        EXPECT_EQ(result, c.delivered ? picture : nullptr);
        EXPECT_EQ((*cache)(), c.delivered ? picture : before);
        EXPECT_EQ(nvhw::cameras::update_stream_image(gx::RawImage(5, c.status, c.pixels)), result);
    }
}

TEST_F(Module, WrapCallbackPartialPassesItsArgumentsBeforeTheBoundOnes) {
    const auto joined =
        nvhw::cameras::wrap_callback_partial([](const std::string& a, const std::string& b,
                                                const std::string& bound) { return a + b + bound; },
                                             std::string("!"));
    EXPECT_EQ(joined("x", "y"), "xy!");

    const auto cache = std::make_shared<StreamCache>();
    const auto into_cache =
        nvhw::cameras::wrap_callback_partial(nvhw::cameras::update_stream_image, cache);
    const Image picture = std::make_shared<const cv::Mat>(2, 2, CV_8UC1);
    EXPECT_EQ(into_cache(gx::RawImage(0, gx::FrameStatus::SUCCESS, picture)), picture);
    EXPECT_EQ((*cache)(), picture);
    gx::CaptureCallback plain = into_cache;  // what a data stream takes
    plain(gx::RawImage(1, gx::FrameStatus::INCOMPLETE, nullptr));
    EXPECT_EQ((*cache)(), picture);
}

}  // namespace
