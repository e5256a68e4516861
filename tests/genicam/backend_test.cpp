#include "genicam/backend.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <opencv2/core.hpp>
#include <thread>
#include <vector>

#include "fake_interface.hpp"
#include "free_running.hpp"
#include "genicam/device.hpp"
#include "gx/errors.hpp"
#include "support/eventually.hpp"

namespace {

using namespace std::chrono_literals;
using genicam::testing::FAKE_SN;

class FakeCamera : public ::testing::Test {
  protected:
    void SetUp() override {
        backend.load();
        device = backend.open_device_by_sn(FAKE_SN);
    }
    void TearDown() override {
        if (device) device->close_device();
    }

    gx::Feature feature(const char* name) { return device->feature(name); }

    genicam::Backend backend{genicam::testing::fake_interface()};
    std::shared_ptr<gx::Device> device;
};

TEST_F(FakeCamera, EnumerationListsTheCameraBySerialNumberWithVendorAndModel) {
    const auto devices = backend.update_all_device_list();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].sn, FAKE_SN);
    EXPECT_EQ(devices[0].vendor_name, "Aravis");
    EXPECT_EQ(devices[0].model_name, "Fake");
    EXPECT_THROW(backend.open_device_by_sn("NO-SUCH-CAMERA"), gx::NotFoundDevice);
}

TEST_F(FakeCamera, FeaturesReadAndSetByTheCamerasOwnNames) {
    struct Case {
        const char* name;
        gx::Value value;
    };
    const Case cases[] = {
        {"Width", std::int64_t{640}},       {"OffsetY", std::int64_t{16}},
        {"ExposureTime", 2500.0},           {"TriggerSource", std::string("SOFTWARE")},
        {"TriggerMode", std::string("ON")}, {"LineMode", std::string("OUTPUT")},
        {"ReverseX", std::int64_t{1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        feature(c.name).set(c.value);
        EXPECT_EQ(feature(c.name).get(), c.value);
    }
    // The payload follows the frame size; an integer is taken for a float.
    EXPECT_EQ(feature("PayloadSize").get<std::int64_t>(),
              640 * feature("Height").get<std::int64_t>());
    feature("ExposureTime").set(std::int64_t{3000});
    EXPECT_DOUBLE_EQ(feature("ExposureTime").get<double>(), 3000.0);
}

TEST_F(FakeCamera, RangesComeFromTheFeatureFile) {
    const gx::Range width = feature("Width").get_range();
    EXPECT_EQ(width.min, gx::Value(std::int64_t{1}));
    EXPECT_EQ(width.max, gx::Value(std::int64_t{2048}));
    EXPECT_EQ(width.inc, gx::Value(std::int64_t{1}));
    const gx::Range rate = feature("AcquisitionFrameRate").get_range();
    EXPECT_EQ(rate.min, gx::Value(0.1));
    EXPECT_EQ(rate.max, gx::Value(1000.0));
    EXPECT_THROW(feature("TriggerMode").get_range(), gx::InvalidParameter);
}

TEST_F(FakeCamera, RefusedAccessesNameTheFeature) {
    struct Case {
        const char* what;
        std::function<void()> access;
        const char* kind;
    };
    const auto refused = [&](const char* name, gx::Value value) {
        return [this, name, value] { feature(name).set(value); };
    };
    const Case cases[] = {
        {"integer above its range", refused("Width", std::int64_t{4096}), "InvalidParameter"},
        {"float above its range", refused("ExposureTime", 5e6), "InvalidParameter"},
        {"number for an entry", refused("TriggerMode", std::int64_t{1}), "InvalidParameter"},
        {"entry not offered", refused("TriggerSource", std::string("LINE7")), "InvalidParameter"},
        {"boolean not 0 or 1", refused("ReverseX", std::int64_t{2}), "InvalidParameter"},
        {"float for an integer", refused("Width", 640.0), "InvalidParameter"},
        {"pixels other than 8-bit mono", refused("PixelFormat", std::string("MONO16")),
         "InvalidParameter"},
        {"read-only", refused("SensorWidth", std::int64_t{100}), "InvalidCall"},
        {"value of a command", [this] { feature("TriggerSoftware").get(); }, "InvalidCall"},
        {"command that is a value", [this] { feature("Width").send_command(); }, "InvalidCall"},
        {"unknown", [this] { feature("GammaCorrection").get(); }, "UnknownFeature"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            c.access();
            ADD_FAILURE() << "accepted";
        } catch (const gx::InvalidParameter& error) {
            EXPECT_STREQ(c.kind, "InvalidParameter") << error.what();
        } catch (const gx::InvalidCall& error) {
            EXPECT_STREQ(c.kind, "InvalidCall") << error.what();
        } catch (const gx::UnknownFeature& error) {
            EXPECT_STREQ(c.kind, "UnknownFeature");
            EXPECT_STREQ(error.what(), "Camera 1 has no feature GammaCorrection");
        }
    }
    EXPECT_EQ(feature("Width").get<std::int64_t>(), 512) << "a refused value is not applied";
}

TEST_F(FakeCamera, FreeRunningFramesArriveAtTheSetRateWithConsecutiveIds) {
    genicam::testing::expect_a_second_of_free_running_frames(*device, {512, 512});
}

TEST_F(FakeCamera, TheStreamsTransferSizeIsTheDriversChoice) {
    gx::Feature transfer_size = device->data_stream(0).feature("StreamTransferSize");
    transfer_size.set(transfer_size.get_range().min);
    EXPECT_EQ(transfer_size.get(), gx::Value(std::int64_t{0}));
    EXPECT_THROW(transfer_size.set(std::int64_t{65536}), gx::InvalidParameter);
    EXPECT_THROW(device->data_stream(0).feature("StreamBufferCount").get(), gx::UnknownFeature);
    EXPECT_THROW(device->data_stream(1), gx::InvalidParameter);
}

TEST_F(FakeCamera, AClosedCameraRefusesEveryCallAndCanBeOpenedAgain) {
    device->stream_on();
    device->close_device();
    EXPECT_THROW(feature("Width").get(), gx::InvalidCall);
    EXPECT_THROW(device->stream_on(), gx::InvalidCall);
    EXPECT_THROW(device->data_stream(0).get_image(10ms), gx::InvalidCall);
    device->close_device();  // closing twice is harmless
    device = backend.open_device_by_sn(FAKE_SN);
    EXPECT_EQ(feature("Width").get<std::int64_t>(), 512);
}

TEST(FakeCameraPixels, AFrameOutlivesItsCameraAndTheBackend) {
    auto backend = std::make_unique<genicam::Backend>(genicam::testing::fake_interface());
    backend->load();
    auto device = backend->open_device_by_sn(FAKE_SN);
    device->feature("TriggerMode").set(std::string("OFF"));
    device->stream_on();
    auto frame = device->data_stream(0).get_image();
    ASSERT_TRUE(frame && frame->get_pixel_array());
    const cv::Mat copy = frame->get_pixel_array()->clone();
    device->close_device();
    device.reset();
    backend.reset();
    EXPECT_EQ(cv::norm(*frame->get_pixel_array(), copy, cv::NORM_INF), 0.0);
    frame.reset();  // its buffer is released now
}

TEST(FakeCameraPixels, ACameraWithoutMono8IsRefusedWhenOpened) {
    genicam::Backend backend(genicam::testing::fake_interface(genicam::testing::edited_features(
        "mono16-only", R"(<EnumEntry Name="Mono8">)", R"(<EnumEntry Name="Mono12">)")));
    backend.load();
    try {
        backend.open_device_by_sn(FAKE_SN);
        ADD_FAILURE() << "opened";
    } catch (const gx::InvalidCall& error) {
        EXPECT_STREQ(error.what(),
                     "Camera 1 cannot deliver 8-bit mono pixels (Mono8); its pixel formats are "
                     "Mono12, Mono16");
    }
}

TEST(FakeCameraLibrary, ALibraryThatCannotBeOpenedIsALoadError) {
    genicam::BackendOptions options;
    options.library = "libaravis-0.0-missing.so.0";
    genicam::Backend backend(options);
    EXPECT_THROW(backend.load(), gx::LoadError);
    EXPECT_THROW(backend.update_all_device_list(), gx::LoadError);
}

}  // namespace
