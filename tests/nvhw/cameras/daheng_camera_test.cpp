#include "nvhw/cameras/daheng_camera.hpp"

#include <functional>

#include "../../sim/frame_recorder.hpp"
#include "camera_fixture.hpp"
#include "gx/entries.hpp"
#include "gx/errors.hpp"
#include "nvhw/cameras/daheng.hpp"
#include "nvhw/cameras/errors.hpp"

namespace {

using nvhw::cameras::CameraNotConnectedError;
using nvhw::cameras::DahengCamera;
using nvhw::cameras::Image;
using nvhw::cameras::testing::CameraModuleTest;
using sim::testing::FrameRecorder;
using support::eventually;

class Camera : public CameraModuleTest {
  protected:
    void SetUp() override {
        CameraModuleTest::SetUp();
        simulated = plug("SIM-1");
    }

    static gx::Value value(const DahengCamera& camera, const char* name) {
        return camera.feature(name).get();
    }
    static std::string entry(const DahengCamera& camera, const char* name) {
        return camera.feature(name).get<std::string>();
    }

    std::shared_ptr<sim::SimulatedCamera> simulated;
};

TEST_F(Camera, OpensWithTheDefaultSettings) {
    DahengCamera camera("SIM-1");
    EXPECT_TRUE(camera.is_connected());
    EXPECT_EQ(camera.device_sn(), "SIM-1");
    EXPECT_EQ(camera_log.lines(),
              std::vector<std::string>{"INFO Camera SIM-1 initialized successfully"});

    EXPECT_EQ(entry(camera, "DeviceLinkThroughputLimitMode"), "OFF");
    EXPECT_EQ(entry(camera, "LineMode"), "INPUT");
    EXPECT_EQ(entry(camera, "TriggerMode"), "ON");
    EXPECT_EQ(entry(camera, "TriggerSource"), "SOFTWARE");
    EXPECT_EQ(value(camera, "Width"), gx::Value(std::int64_t{640}));
    EXPECT_EQ(value(camera, "Height"), gx::Value(std::int64_t{480}));
    gx::Feature transfer_size = camera.device()->data_stream(0).feature("StreamTransferSize");
    EXPECT_EQ(transfer_size.get(), transfer_size.get_range().min);
    EXPECT_FALSE(simulated->is_acquiring());
    EXPECT_EQ(camera.stream(), nullptr);
}

TEST_F(Camera, DefaultSettingsLeaveTheAlignmentModeButNotItsExposureAndFilter) {
    DahengCamera camera("SIM-1");
    FrameRecorder frames;
    camera.device()->stream_off();
    camera.feature("TriggerMode").set(gx::SwitchEntry::OFF);
    camera.feature("TriggerSource").set(gx::TriggerSourceEntry::LINE2);
    camera.feature("TriggerFilterRaisingEdge").set(100);
    camera.feature("TriggerMode").set(gx::SwitchEntry::ON);
    camera.feature("ExposureTime").set(625.0);
    camera.feature("BinningHorizontal").set(4);
    camera.feature("BinningHorizontalMode").set(gx::BinningModeEntry::AVERAGE);
    camera.feature("BinningVertical").set(4);
    camera.device()->data_stream(0).register_capture_callback(frames.callback());
    camera.device()->stream_on();

    camera.default_settings();
    EXPECT_FALSE(simulated->is_acquiring());
    EXPECT_EQ(entry(camera, "TriggerSource"), "SOFTWARE");
    EXPECT_EQ(value(camera, "BinningHorizontal"), gx::Value(std::int64_t{1}));
    EXPECT_EQ(value(camera, "Width"), gx::Value(std::int64_t{640}));
    EXPECT_EQ(value(camera, "Height"), gx::Value(std::int64_t{480}));
    EXPECT_EQ(value(camera, "ExposureTime"), gx::Value(625.0));
    EXPECT_EQ(value(camera, "TriggerFilterRaisingEdge"), gx::Value(100.0));
    EXPECT_EQ(entry(camera, "BinningHorizontalMode"), "AVERAGE");

    const Image frame = camera.capture_image();  // the callback no longer takes the frames
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->size(), cv::Size(640, 480));
    EXPECT_TRUE(frames.frames().empty());
}

TEST_F(Camera, WithoutTheCameraConnectedItHasNoDeviceAndEveryAccessFails) {
    DahengCamera camera("SIM-404");
    EXPECT_EQ(camera_log.lines(),
              std::vector<std::string>{"ERROR Camera with serial number SIM-404 not found: Camera "
                                       "with serial number SIM-404 not found."});
    EXPECT_FALSE(camera.is_connected());
    const std::function<void()> accesses[] = {
        [&] { camera.feature("ExposureTime").get(); },
        [&] { camera.device(); },
        [&] { camera.width(); },
        [&] { camera.streaming_on(); },
        [&] { camera.capture_image(); },
    };
    for (const auto& access : accesses) EXPECT_THROW(access(), CameraNotConnectedError);
    EXPECT_THROW(camera.connect_device(), gx::NotFoundDevice);

    plug("SIM-404");
    camera.connect_device();
    EXPECT_TRUE(camera.is_connected());
}

TEST_F(Camera, RefusesAnAbsentOrEmptySerialNumber) {
    for (const std::optional<std::string>& sn :
         {std::optional<std::string>{}, std::optional<std::string>{""}}) {
        try {
            DahengCamera camera(sn);
            ADD_FAILURE() << "constructed without a serial number";
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), "Camera serial number must be provided.");
        }
    }
}

TEST_F(Camera, ASecondWrapperDisplacesTheFirst) {
    const std::string displaced =
        "INFO Existing DahengCamera instance detected for SIM-1, closing previous handle.";
    auto first = std::make_unique<DahengCamera>("SIM-1");
    DahengCamera second("SIM-1");
    EXPECT_EQ(camera_log.count(displaced), 1u);
    EXPECT_FALSE(first->is_connected());
    EXPECT_THROW(first->feature("ExposureTime").get(), CameraNotConnectedError);
    EXPECT_NO_THROW(second.feature("ExposureTime").get());

    first.reset();  // the displaced wrapper's end leaves the second one's hold alone
    EXPECT_TRUE(second.is_connected());
    DahengCamera third("SIM-1");
    EXPECT_EQ(camera_log.count(displaced), 2u);
    EXPECT_FALSE(second.is_connected());
    EXPECT_TRUE(third.is_connected());
}

TEST_F(Camera, ConnectingAgainWarnsAndReopens) {
    DahengCamera camera("SIM-1");
    camera.feature("ExposureTime").set(2000.0);
    camera.connect_device();
    EXPECT_EQ(camera_log.count("WARNING Camera SIM-1 already connected. Reconnecting..."), 1u);
    EXPECT_TRUE(camera.is_connected());
    EXPECT_TRUE(simulated->is_open());
    EXPECT_EQ(value(camera, "ExposureTime"), gx::Value(2000.0));  // the camera keeps it
}

TEST_F(Camera, StreamsIntoItsCacheAndStopsBackToSoftwareTriggers) {
    DahengCamera camera("SIM-1");
    EXPECT_TRUE(camera.streaming_on());
    EXPECT_EQ(entry(camera, "TriggerMode"), "OFF");
    EXPECT_EQ(value(camera, "AcquisitionFrameRate"), gx::Value(40.0));
    ASSERT_TRUE(eventually([&] { return camera.stream() != nullptr; }));
    EXPECT_EQ(camera.stream()->size(), cv::Size(640, 480));
    EXPECT_EQ(camera.stream()->type(), CV_8UC1);

    camera.streaming_off();
    EXPECT_EQ(camera.stream(), nullptr);
    EXPECT_EQ(entry(camera, "TriggerMode"), "ON");
    EXPECT_EQ(entry(camera, "TriggerSource"), "SOFTWARE");
    EXPECT_TRUE(simulated->is_acquiring());
    EXPECT_TRUE(camera.capture_image());
    EXPECT_EQ(camera.stream(), nullptr);
}

TEST_F(Camera, StreamsToTheGivenCallbackAtTheGivenRate) {
    DahengCamera camera("SIM-1");
    FrameRecorder frames;
    camera.streaming_on(frames.callback(), 8.0);
    EXPECT_EQ(value(camera, "AcquisitionFrameRate"), gx::Value(8.0));
    ASSERT_TRUE(frames.wait_for(2));
    EXPECT_EQ(camera.stream(), nullptr);
}

TEST_F(Camera, CaptureReturnsNothingForAnIncompleteOrMissingFrame) {
    DahengCamera camera("SIM-1");
    simulated->set_frame_faults({.incomplete_every = 1});
    EXPECT_EQ(camera.capture_image(), nullptr);
    simulated->set_frame_faults({.drop_every = 1});
    EXPECT_EQ(camera.capture_image(), nullptr);  // after the SDK's time-out
    simulated->set_frame_faults({});
    EXPECT_TRUE(camera.capture_image());
}

TEST_F(Camera, HardwarePulsesGiveOneBinnedFrameEachInAlignmentMode) {
    DahengCamera camera("SIM-1");
    camera.device()->stream_off();
    camera.feature("TriggerMode").set(gx::SwitchEntry::OFF);
    camera.feature("TriggerSource").set(gx::TriggerSourceEntry::LINE2);
    camera.feature("TriggerFilterRaisingEdge").set(100);
    camera.feature("TriggerMode").set(gx::SwitchEntry::ON);
    for (const char* axis : {"Horizontal", "Vertical"}) {
        camera.feature(std::string("Binning") + axis).set(4);
        camera.feature(std::string("Binning") + axis + "Mode").set(gx::BinningModeEntry::SUM);
    }
    EXPECT_GE(camera.feature("CurrentAcquisitionFrameRate").get<double>(), 30.0);

    FrameRecorder frames;
    camera.device()->data_stream(0).register_capture_callback(nvhw::cameras::wrap_callback_partial(
        [](const gx::RawImage& raw, const gx::CaptureCallback& record) { record(raw); },
        frames.callback()));
    camera.device()->stream_on();
    for (int pulse = 0; pulse < 5; ++pulse) simulated->pulse_line(2);
    ASSERT_TRUE(frames.wait_for(5));
    camera.device()->stream_off();
    camera.device()->data_stream(0).unregister_capture_callback();
    EXPECT_EQ(frames.frame_ids(), (std::vector<std::uint64_t>{0, 1, 2, 3, 4}));
    for (const auto& frame : frames.frames())
        EXPECT_EQ(frame.get_pixel_array()->size(), cv::Size(160, 120));
}

TEST_F(Camera, UnpluggedItFailsAndAfterReplugReconnects) {
    DahengCamera camera("SIM-1");
    camera.streaming_on();
    simulated->unplug();
    EXPECT_THROW(camera.feature("ExposureTime").get(), gx::OfflineDevice);  // the units' probe
    EXPECT_THROW(camera.connect_device(), gx::NotFoundDevice);
    EXPECT_EQ(module_log.count("WARNING No cameras detected"), 1u);

    simulated->replug();
    camera.connect_device();
    EXPECT_EQ(camera_log.count("WARNING Camera SIM-1 already connected. Reconnecting..."), 1u);
    EXPECT_NO_THROW(camera.feature("ExposureTime").get());
    camera.streaming_on();
    EXPECT_TRUE(eventually([&] { return camera.stream() != nullptr; }));
}

TEST_F(Camera, SensorSizeIsReadOnceWidthFirst) {
    DahengCamera camera("SIM-1");
    EXPECT_EQ(camera.shape(), (std::array<std::int64_t, 2>{640, 480}));
    simulated->unplug();
    EXPECT_EQ(camera.width(), 640);
    EXPECT_EQ(camera.height(), 480);
    EXPECT_EQ(camera.shape(), (std::array<std::int64_t, 2>{640, 480}));
}

TEST_F(Camera, DestroyingTheWrapperClosesTheCamera) {
    {
        DahengCamera camera("SIM-1");
        camera.streaming_on();
        EXPECT_TRUE(simulated->is_open());
    }
    EXPECT_FALSE(simulated->is_open());
    EXPECT_FALSE(simulated->is_acquiring());
}

}  // namespace
