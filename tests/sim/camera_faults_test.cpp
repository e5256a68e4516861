/*
 * Checks how the simulated camera behaves when things go wrong: cameras unplugged and replugged,
 * frames dropped or cut short, triggers missed. The first two tests treat the simulator as a bus
 * that lists cameras and hands out device handles, and follow when a handle works, closes or goes
 * dead. The others set a fault rate with set_frame_faults before starting the stream, send a fixed
 * number of triggers, and compare what the recorder received with the frames that should survive.
 */
#include <array>
#include <functional>

#include "camera_fixture.hpp"
#include "gx/errors.hpp"
#include "support/eventually.hpp"

namespace {

using sim::testing::CameraTest;
using Faults = CameraTest;
using Bus = CameraTest;

// Refreshes the device list at each call, so plugging and unplugging show up at once, in the order
// listed.
std::vector<std::string> listed(sim::CameraSimulator& simulator) {
    std::vector<std::string> serials;
    for (const auto& device : simulator.update_all_device_list()) serials.push_back(device.sn);
    return serials;
}

TEST_F(Bus, ListsPluggedCamerasInOrderAndOpensEachOnceAtATime) {
    simulator.add_camera({.serial_number = "SIM-2", .sensor = {320, 240}});
    EXPECT_EQ(listed(simulator), (std::vector<std::string>{"SIM-1", "SIM-2"}));
    // A serial number identifies a camera on the bus, so a duplicate is refused.
    EXPECT_THROW(simulator.add_camera({.serial_number = "SIM-2"}), std::invalid_argument);
    EXPECT_THROW(simulator.open_device_by_sn("SIM-9"), gx::NotFoundDevice);

    // The fixture already holds SIM-1 open, and a camera gives out one handle at a time.
    EXPECT_THROW(simulator.open_device_by_sn("SIM-1"), gx::InvalidCall);
    device->close_device();
    // A closed handle answers InvalidCall, unlike the OfflineDevice of an unplugged one.
    EXPECT_THROW(device->feature("ExposureTime").get(), gx::InvalidCall);
    auto again = simulator.open_device_by_sn("SIM-1");
    again.reset();  // dropping a handle closes it
    EXPECT_FALSE(camera->is_open());
    // Succeeds only because dropping the previous handle closed the camera. This handle is dropped
    // at once too.
    EXPECT_NO_THROW(simulator.open_device_by_sn("SIM-1"));

    simulator.remove_camera("SIM-2");
    EXPECT_EQ(listed(simulator), std::vector<std::string>{"SIM-1"});
}

TEST_F(Faults, UnpluggingMakesEveryAccessFailUntilReopenedAfterReplugging) {
    stream.register_capture_callback(recorder.callback());
    set("ExposureTime", 5000.0);
    device->stream_on();
    camera->unplug();

    // Every way into the device or its stream, attempted after the unplugging. The callback is
    // still registered when get_image runs, because unregistering was refused, yet the offline
    // error wins over the InvalidCall that a callback would cause.
    const std::function<void()> accesses[] = {
        [&] { device->feature("ExposureTime").get(); },
        [&] { set("ExposureTime", 2000.0); },
        [&] { device->feature("ExposureTime").get_range(); },
        [&] { device->feature("TriggerSoftware").send_command(); },
        [&] { device->stream_on(); },
        [&] { device->stream_off(); },
        [&] { stream.feature("StreamTransferSize").get(); },
        [&] { stream.register_capture_callback(recorder.callback()); },
        [&] { stream.unregister_capture_callback(); },
        [&] { stream.get_image(); },
    };
    for (const auto& access : accesses) EXPECT_THROW(access(), gx::OfflineDevice);
    EXPECT_TRUE(listed(simulator).empty());
    EXPECT_THROW(simulator.open_device_by_sn("SIM-1"), gx::NotFoundDevice);
    // The camera was free running before the unplugging and may have delivered any number of
    // frames, so the count is noted rather than assumed.
    const std::size_t frames_before_unplug = recorder.frames().size();

    camera->replug();
    EXPECT_EQ(listed(simulator), std::vector<std::string>{"SIM-1"});
    EXPECT_THROW(device->feature("ExposureTime").get(),
                 gx::OfflineDevice);  // the old handle stays dead
    device->close_device();           // releasing a dead handle succeeds

    auto reopened = simulator.open_device_by_sn("SIM-1");
    // The exposure was set to 5000 before the unplugging, so 10000 shows that the setting was lost
    // with the power.
    EXPECT_EQ(reopened->feature("ExposureTime").get<double>(), 10000.0);  // back at power-on values
    reopened->feature("TriggerMode").set(gx::SwitchEntry::ON);
    reopened->stream_on();
    // No trigger source was set after reopening, so this also relies on the software source being
    // the power-on choice.
    reopened->feature("TriggerSoftware").send_command();
    // get_image would throw if the earlier callback were still registered on the stream.
    EXPECT_TRUE(reopened->data_stream(0).get_image());
    EXPECT_EQ(recorder.frames().size(), frames_before_unplug);  // the old callback is gone
}

TEST_F(Faults, IncompleteFramesArriveMarkedWithTheirPixels) {
    // Every second frame counting from one, so frame numbers 1 and 3.
    camera->set_frame_faults({.incomplete_every = 2});
    use_trigger(gx::TriggerSourceEntry::SOFTWARE);
    stream.register_capture_callback(recorder.callback());
    device->stream_on();
    for (int i = 0; i < 4; ++i) device->feature("TriggerSoftware").send_command();
    ASSERT_TRUE(recorder.wait_for(4));

    const auto frames = recorder.frames();
    for (const std::size_t i : {0u, 2u})
        EXPECT_EQ(frames[i].get_status(), gx::FrameStatus::SUCCESS);
    for (const std::size_t i : {1u, 3u}) {
        EXPECT_EQ(frames[i].get_status(), gx::FrameStatus::INCOMPLETE);
        const cv::Mat& pixels = *frames[i].get_pixel_array();
        EXPECT_EQ(pixels.size(), SENSOR);
        // The last row reads 0: the lower end of the picture is missing, although the image keeps
        // its full size.
        EXPECT_EQ(pixels.at<uchar>(SENSOR.height - 1, 0), 0);
    }
}

TEST_F(Faults, DroppedFramesLeaveGapsInTheFrameNumbers) {
    camera->set_frame_faults({.drop_every = 3});
    use_trigger(gx::TriggerSourceEntry::LINE2);
    stream.register_capture_callback(recorder.callback());
    device->stream_on();
    for (int i = 0; i < 6; ++i) camera->pulse_line(2);
    ASSERT_TRUE(recorder.wait_for(4));
    device->stream_off();
    // Frames are numbered before they are dropped: with every third lost, numbers 2 and 5 of 0 to
    // 5 never arrive.
    EXPECT_EQ(recorder.frame_ids(), (std::vector<std::uint64_t>{0, 1, 3, 4}));
}

TEST_F(Faults, MissedTriggersMakeNoFrameAndLeaveNoGap) {
    camera->set_frame_faults({.miss_trigger_every = 3});
    use_trigger(gx::TriggerSourceEntry::LINE2);
    stream.register_capture_callback(recorder.callback());
    for (int start = 0; start < 2; ++start) {
        device->stream_on();
        for (int i = 0; i < 7; ++i) camera->pulse_line(2);
        // Seven pulses less two missed make five frames per start. The recorder keeps the earlier
        // ones, so the total to wait for is 5 and then 10. Waiting comes before stopping because a
        // stop discards untaken frames.
        ASSERT_TRUE(recorder.wait_for(5 * (start + 1)));
        device->stream_off();
    }
    // Pulses 3 and 6 of each acquisition are missed; its frames are numbered from 0 unbroken.
    EXPECT_EQ(recorder.frame_ids(), (std::vector<std::uint64_t>{0, 1, 2, 3, 4, 0, 1, 2, 3, 4}));
}

TEST_F(Faults, CountsWhatBecameOfEveryFrameAndReportsTheExposureSet) {
    camera->set_frame_faults({.drop_every = 3, .incomplete_every = 2});
    set("ExposureTime", 4000.0);
    use_trigger(gx::TriggerSourceEntry::SOFTWARE);
    stream.register_capture_callback(recorder.callback());
    device->stream_on();
    for (int i = 0; i < 6; ++i) device->feature("TriggerSoftware").send_command();
    // The last trigger's frame is dropped, so it is counted after the fourth delivery.
    ASSERT_TRUE(support::eventually([&] { return camera->frame_counts().dropped == 2; }));
    device->stream_off();

    // Frames 2 and 5 are lost; of 0, 1, 3 and 4, frames 1 and 3 arrive incomplete.
    const auto counts = camera->frame_counts();
    // Delivered includes the incomplete frames, so 4 delivered and 2 dropped account for all six
    // triggers. Frame 5 is due for both faults and counts only as dropped.
    EXPECT_EQ((std::array{counts.delivered, counts.incomplete, counts.dropped}),
              (std::array<std::uint64_t, 3>{4, 2, 2}));
    EXPECT_EQ(camera->exposure_time(), 4000.0);
}

}  // namespace
