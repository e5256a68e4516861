/*
 * Exercises the camera's named features without looking at any frame: their starting values and
 * ranges, which writes are refused and with which error, and how one setting changes the limits of
 * another. Everything is written through the fixture's set and read back through feature, on the
 * device or on its stream. InvalidParameter stands for a value that does not fit, InvalidCall for
 * an operation not allowed on that feature or at that time.
 */
#include "camera_fixture.hpp"
#include "gx/errors.hpp"

namespace {

using sim::testing::CameraTest;
using Features = CameraTest;

TEST_F(Features, StartWithTheSensorAndTheirRanges) {
    EXPECT_EQ(device->feature("SensorWidth").get<std::int64_t>(), 640);
    EXPECT_EQ(device->feature("Height").get<std::int64_t>(), 480);
    EXPECT_EQ(device->feature("TriggerMode").get<std::string>(), "OFF");
    const gx::Range exposure = device->feature("ExposureTime").get_range();
    EXPECT_LT(std::get<double>(exposure.min), 100.0);
    EXPECT_GE(std::get<double>(exposure.max), 1e5);
    // The limit is the 40 frames per second that the fixture gives its camera.
    EXPECT_EQ(device->feature("AcquisitionFrameRate").get_range().max, gx::Value(40.0));
    const gx::Range transfer = stream.feature("StreamTransferSize").get_range();
    EXPECT_LT(transfer.min, transfer.max);
    // Writing the minimum and reading it back shows that the range includes its own end.
    stream.feature("StreamTransferSize").set(transfer.min);
    EXPECT_EQ(stream.feature("StreamTransferSize").get(), transfer.min);
}

struct RefusedWrite {
    const char* name;
    gx::Value value;
};

TEST_F(Features, RefuseValuesOfTheWrongKindRangeOrEntry) {
    // In order: below the range, text for a number, a fraction for an integer, one more than the
    // 640 pixel width, a binning factor beyond the range, an unknown entry, and a number for an
    // entry.
    const RefusedWrite invalid[] = {
        {"ExposureTime", 1.0},
        {"ExposureTime", std::string("ON")},
        {"Width", 100.5},
        {"Width", std::int64_t{641}},
        {"BinningHorizontal", std::int64_t{5}},
        {"TriggerMode", std::string("MAYBE")},
        {"TriggerSource", std::int64_t{2}},
    };
    for (const auto& write : invalid) {
        SCOPED_TRACE(write.name);
        // Compared again after the throw, because a refused write must leave the old value in
        // place.
        const gx::Value before = device->feature(write.name).get();
        EXPECT_THROW(set(write.name, write.value), gx::InvalidParameter);
        EXPECT_EQ(device->feature(write.name).get(), before);
    }
    // These features exist but do not allow the operation, whatever the value: one is read-only
    // and the other a command.
    EXPECT_THROW(set("SensorWidth", std::int64_t{320}), gx::InvalidCall);
    EXPECT_THROW(set("TriggerSoftware", std::int64_t{1}), gx::InvalidCall);
    EXPECT_THROW(device->feature("NoSuchFeature").get(), gx::UnknownFeature);
    EXPECT_THROW(device->feature("ExposureTime").send_command(), gx::InvalidCall);
    EXPECT_THROW(device->feature("TriggerMode").get_range(), gx::InvalidParameter);
    // The camera has a single data stream, number 0.
    EXPECT_THROW(device->data_stream(1), gx::InvalidParameter);
}

TEST_F(Features, TakeIntegersForFloats) {
    set("ExposureTime", 2000);
    // Comparing with a double value also checks the kind: the integer 2000 is stored converted.
    EXPECT_EQ(device->feature("ExposureTime").get(), gx::Value(2000.0));
}

TEST_F(Features, BinningRescalesTheImageAreaAndRaisesTheFrameRateLimit) {
    set("BinningHorizontal", std::int64_t{4});
    set("BinningVertical", std::int64_t{4});
    EXPECT_EQ(device->feature("Width").get<std::int64_t>(), 160);
    EXPECT_EQ(device->feature("Height").get<std::int64_t>(), 120);
    EXPECT_EQ(device->feature("Width").get_range().max, gx::Value(std::int64_t{160}));
    // Four rows are read out as one, so the limit rises from 40 to 40 * 4 = 160.
    EXPECT_EQ(device->feature("AcquisitionFrameRate").get_range().max, gx::Value(160.0));

    set("BinningHorizontal", std::int64_t{1});
    set("BinningVertical", std::int64_t{1});
    // Going back to a factor of 1 widens the area to the full 640 again instead of leaving it at
    // 160.
    EXPECT_EQ(device->feature("Width").get<std::int64_t>(), 640);
    EXPECT_EQ(device->feature("AcquisitionFrameRate").get_range().max, gx::Value(40.0));
}

struct RateCase {
    const char* trigger_mode;
    double frame_rate;
    double exposure;
    std::int64_t binning;
    double expected;
};

TEST_F(Features, CurrentFrameRateIsTheLowestOfSettingReadoutAndExposure) {
    // The exposure limit is one over its length: 50000 microseconds allow 1 / 0.05 s = 20 per
    // second, below both the setting and the readout limit of 40. At 1000 microseconds it is 1000
    // per second and never decides.
    const RateCase cases[] = {
        {"OFF", 25.0, 1000.0, 1, 25.0},   // the setting
        {"OFF", 40.0, 50000.0, 1, 20.0},  // 50 ms exposures
        {"ON", 10.0, 1000.0, 1, 40.0},    // triggered: the setting does not limit
        {"ON", 10.0, 1000.0, 4, 160.0},   // vertical binning reads out faster
    };
    // Settings carry over from one case to the next, so each case writes all four.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.trigger_mode << " " << c.frame_rate << " " << c.exposure);
        set("BinningVertical", c.binning);
        set("AcquisitionFrameRate", c.frame_rate);
        set("ExposureTime", c.exposure);
        set("TriggerMode", c.trigger_mode);
        EXPECT_DOUBLE_EQ(device->feature("CurrentAcquisitionFrameRate").get<double>(), c.expected);
    }
}

TEST_F(Features, ImageFormatIsLockedDuringAcquisition) {
    device->stream_on();
    EXPECT_THROW(set("BinningHorizontal", std::int64_t{4}), gx::InvalidCall);
    EXPECT_THROW(set("Width", std::int64_t{320}), gx::InvalidCall);
    set("ExposureTime", 5000.0);  // exposure may change while frames flow
    // Once stopped, the binning refused above must be accepted; a throw would fail the test.
    device->stream_off();
    set("BinningHorizontal", std::int64_t{4});
}

}  // namespace
