#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "fake_gv_camera.hpp"
#include "free_running.hpp"
#include "genicam/backend.hpp"
#include "gx/errors.hpp"
#include "support/eventually.hpp"

namespace {

using namespace std::chrono_literals;
using genicam::testing::FakeGvCamera;

constexpr const char* SN = "LVGV0001";

genicam::BackendOptions gigabit_ethernet_only() {
    genicam::BackendOptions options;
    options.interfaces = {"GigEVision"};
    return options;
}

// One camera process and one backend for all the tests: starting the camera and discovering
// it take seconds.
class GvCamera : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (genicam::testing::fake_gv_camera_unavailable()) return;
        camera = new FakeGvCamera(SN);
        reachable = genicam::testing::answers_on_loopback(std::chrono::seconds(5));
        backend = new genicam::Backend(gigabit_ethernet_only());
        backend->load();
        found = reachable && listed();
    }
    static void TearDownTestSuite() {
        delete camera;
        delete backend;
    }
    void SetUp() override {
        if (const auto reason = genicam::testing::fake_gv_camera_unavailable())
            GTEST_SKIP() << *reason;
        if (!reachable) GTEST_SKIP() << "the fake GigE Vision camera does not answer on 127.0.0.1";
        ASSERT_TRUE(found)
            << "the fake GigE Vision camera answers but the backend does not find it";
        device = backend->open_device_by_sn(SN);
    }
    void TearDown() override {
        if (device) device->close_device();
    }

    static bool listed() {
        return support::eventually([&] {
            for (const auto& info : backend->update_all_device_list())
                if (info.sn == SN) return true;
            return false;
        });
    }
    gx::Feature feature(const char* name) { return device->feature(name); }

    static inline FakeGvCamera* camera = nullptr;
    static inline genicam::Backend* backend = nullptr;
    static inline bool reachable = false;
    static inline bool found = false;
    std::shared_ptr<gx::Device> device;
};

TEST_F(GvCamera, EnumerationFindsTheCameraBySerialNumber) {
    const auto devices = backend->update_all_device_list();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].sn, SN);
    EXPECT_FALSE(devices[0].vendor_name.empty());
    EXPECT_FALSE(devices[0].model_name.empty());
}

TEST_F(GvCamera, FreeRunningFramesArriveAtTheSetRateWithConsecutiveIds) {
    genicam::testing::expect_a_second_of_free_running_frames(*device, {512, 512});
}

TEST_F(GvCamera, ASoftwareTriggerGivesOneFrame) {
    feature("TriggerMode").set(std::string("ON"));
    feature("TriggerSource").set(std::string("SOFTWARE"));
    feature("Width").set(std::int64_t{320});
    feature("Height").set(std::int64_t{240});
    device->stream_on();
    gx::DataStream& stream = device->data_stream(0);
    EXPECT_FALSE(stream.get_image(300ms)) << "no frame without a trigger";
    feature("TriggerSoftware").send_command();
    const auto frame = stream.get_image();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->get_status(), gx::FrameStatus::SUCCESS);
    EXPECT_EQ(frame->get_frame_id(), 0u);
    EXPECT_EQ(frame->get_pixel_array()->size(), cv::Size(320, 240));
    EXPECT_FALSE(stream.get_image(300ms)) << "one trigger, one frame";
}

TEST_F(GvCamera, ACameraGoneMidStreamFailsEveryLaterAccessAndCanBeOpenedWhenBack) {
    feature("TriggerMode").set(std::string("OFF"));
    device->stream_on();
    ASSERT_TRUE(device->data_stream(0).get_image());
    camera->kill();
    // The first access waits out the control channel's time-out; the later ones fail at once.
    EXPECT_THROW(feature("Width").get(), gx::OfflineDevice);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(feature("ExposureTime").get(), gx::OfflineDevice);
    EXPECT_THROW(feature("TriggerSoftware").send_command(), gx::OfflineDevice);
    EXPECT_THROW(device->data_stream(0).get_image(10ms), gx::OfflineDevice);
    EXPECT_THROW(device->stream_off(), gx::OfflineDevice);
    EXPECT_THROW(device->stream_on(), gx::OfflineDevice);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms);
    device->close_device();  // closing a camera that is gone succeeds

    camera->start();
    ASSERT_TRUE(listed());
    device = backend->open_device_by_sn(SN);
    EXPECT_EQ(feature("Width").get<std::int64_t>(), 512);
}

}  // namespace
