/*
 * Runs a simulated camera through its acquisition modes and checks which frames come out, with
 * what numbers and what pixels. A test sets features, starts the stream, causes frames by free
 * running, a software command or a line pulse, and then takes them in one of two ways: through a
 * registered callback, mostly the fixture's recorder, or by calling get_image. The two ways
 * exclude each other while a callback is registered. Later tests cover how callbacks interact with
 * unregistering, exceptions and stopping, using promises to order the threads.
 */
#include <chrono>
#include <future>
#include <numeric>

#include "camera_fixture.hpp"
#include "gx/errors.hpp"

namespace {

using namespace std::chrono_literals;
using sim::testing::CameraTest;
using Acquisition = CameraTest;

// A check that holds costs the full 50 ms, and a frame arriving later than that goes unnoticed.
constexpr auto NO_FRAME = 50ms;  // how long a test waits to see that no frame comes

std::vector<std::uint64_t> from_zero(std::uint64_t count) {
    std::vector<std::uint64_t> ids(count);
    std::iota(ids.begin(), ids.end(), 0);
    return ids;
}

// Reads row 240, column 320 of a full 640 by 480 frame, which is where the stone's centre lies.
// The pixels must be 8-bit with one channel.
int centre_level(const gx::RawImage& frame) {
    const cv::Mat& pixels = *frame.get_pixel_array();
    return pixels.at<uchar>(pixels.rows / 2, pixels.cols / 2);
}

TEST_F(Acquisition, FreeRunningDeliversFramesAtTheSetRate) {
    set("AcquisitionFrameRate", 20.0);
    stream.register_capture_callback(recorder.callback());
    // Taken before stream_on, so the measured time can only be longer than the true one and the
    // lower bound stays valid.
    const auto started = sim::testing::FrameRecorder::Clock::now();
    device->stream_on();
    // Eleven frames are needed to reach number 10, which is due ten periods after the start: 10 /
    // 20 per second = 0.5 s.
    ASSERT_TRUE(recorder.wait_for(11));
    device->stream_off();

    // Frame n comes no earlier than n periods after the start, and not much later.
    const std::chrono::duration<double> ten_periods = recorder.times()[10] - started;
    EXPECT_GE(ten_periods.count(), 0.5 - 1e-3);
    EXPECT_LT(ten_periods.count(), 2.5);  // generous: a loaded machine delays delivery
    // More than eleven frames may have arrived before the stop, so the expected numbers are sized
    // by what was recorded.
    EXPECT_EQ(recorder.frame_ids(), from_zero(recorder.frames().size()));
    for (const auto& frame : recorder.frames()) {
        EXPECT_EQ(frame.get_status(), gx::FrameStatus::SUCCESS);
        EXPECT_EQ(frame.get_pixel_array()->size(), SENSOR);
    }
}

TEST_F(Acquisition, SoftwareTriggerGivesOneFramePerCommand) {
    use_trigger(gx::TriggerSourceEntry::SOFTWARE);
    device->feature("TriggerSoftware").send_command();  // acquisition is stopped: ignored
    device->stream_on();
    EXPECT_FALSE(stream.get_image(NO_FRAME));

    // Each frame is taken before the next command, which ties it to its trigger. Number 0 for the
    // first shows that the command sent before the start used up no number.
    for (std::uint64_t id = 0; id < 3; ++id) {
        device->feature("TriggerSoftware").send_command();
        const auto frame = stream.get_image();
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->get_frame_id(), id);
        EXPECT_EQ(frame->get_status(), gx::FrameStatus::SUCCESS);
    }
    EXPECT_FALSE(stream.get_image(NO_FRAME));
}

TEST_F(Acquisition, HardwarePulsesOnTheTriggerLineGiveOneFrameEach) {
    use_trigger(gx::TriggerSourceEntry::LINE2);
    stream.register_capture_callback(recorder.callback());
    camera->pulse_line(2);  // before acquisition: ignored
    device->stream_on();
    // The pulses come without waiting for frames, so triggers must queue up rather than be lost.
    for (int i = 0; i < 5; ++i) camera->pulse_line(2);
    camera->pulse_line(3);                              // another line
    device->feature("TriggerSoftware").send_command();  // not the trigger source
    camera->pulse_line(2);
    // Frames come in trigger order, so a frame for an ignored trigger would show up here.
    ASSERT_TRUE(recorder.wait_for(6));
    device->stream_off();
    EXPECT_EQ(recorder.frame_ids(), from_zero(6));
}

TEST_F(Acquisition, ATriggeredFrameShowsTheSceneAsItWasAtItsTrigger) {
    use_trigger(gx::TriggerSourceEntry::LINE2);
    stream.register_capture_callback(recorder.callback());
    device->stream_on();
    // The scene changes right after each pulse, long before the frame is drawn.
    for (int i = 0; i < 6; ++i) {
        camera->scene()->set_stone_present(i % 2 == 0);
        camera->pulse_line(2);
    }
    // Leaves the scene empty before the wait, so frames drawn from the current scene instead of
    // the one at the trigger would show no stone.
    camera->scene()->set_stone_present(false);
    ASSERT_TRUE(recorder.wait_for(6));
    device->stream_off();
    std::vector<bool> stone_seen;
    // The centre reads 220 with the stone and 10 without it at the power-on exposure, so 50
    // separates the two clearly.
    for (const auto& frame : recorder.frames()) stone_seen.push_back(centre_level(frame) > 50);
    EXPECT_EQ(stone_seen, (std::vector<bool>{true, false, true, false, true, false}));
}

TEST_F(Acquisition, AnOutputLineDoesNotTrigger) {
    use_trigger(gx::TriggerSourceEntry::LINE2);
    set("LineMode", gx::LineModeEntry::OUTPUT);
    device->stream_on();
    camera->pulse_line(2);
    EXPECT_FALSE(stream.get_image(NO_FRAME));
}

TEST_F(Acquisition, FrameNumbersStartAgainWithEveryStartOfAcquisition) {
    use_trigger(gx::TriggerSourceEntry::SOFTWARE);
    for (int start = 0; start < 2; ++start) {
        device->stream_on();
        device->stream_on();  // already running: changes nothing
        // Both commands are sent before either frame is taken, so the stream has to hold two
        // frames and hand them out oldest first.
        device->feature("TriggerSoftware").send_command();
        device->feature("TriggerSoftware").send_command();
        EXPECT_EQ(stream.get_image()->get_frame_id(), 0u);
        EXPECT_EQ(stream.get_image()->get_frame_id(), 1u);
        device->stream_off();
    }
}

TEST_F(Acquisition, StoppingDiscardsFramesNotYetTaken) {
    use_trigger(gx::TriggerSourceEntry::SOFTWARE);
    stream.register_capture_callback(recorder.callback());
    device->stream_on();
    // Hands the frames back to get_image while the stream runs; with the callback still
    // registered, the call below would throw instead of finding nothing.
    stream.unregister_capture_callback();
    device->feature("TriggerSoftware").send_command();
    device->stream_off();
    device->stream_on();
    EXPECT_FALSE(stream.get_image(NO_FRAME));
}

TEST_F(Acquisition, BinnedFramesAreAQuarterPerSideWithSummedSignal) {
    // Stops after each frame because binning cannot be changed while acquisition runs.
    const auto capture = [&] {
        device->stream_on();
        device->feature("TriggerSoftware").send_command();
        auto frame = stream.get_image();
        device->stream_off();
        return frame;
    };
    use_trigger(gx::TriggerSourceEntry::SOFTWARE);
    const auto full = capture();
    set("BinningHorizontal", std::int64_t{4});
    set("BinningVertical", std::int64_t{4});
    // Binning 4 by 4 sums 16 pixels. At the unchanged exposure the centre would reach 220 * 16 =
    // 3520, so it clips at 255.
    const auto bright = capture();
    set("ExposureTime", device->feature("ExposureTime").get<double>() / 16);
    // A sixteenth of the exposure, 10000 / 16 = 625, cancels the sum of 16 pixels, so the levels
    // must match the unbinned frame.
    const auto binned = capture();

    ASSERT_TRUE(full && bright && binned);
    EXPECT_EQ(binned->get_pixel_array()->size(), cv::Size(160, 120));
    EXPECT_EQ(centre_level(*binned), centre_level(*full));
    EXPECT_EQ(centre_level(*bright), 255);
    EXPECT_EQ(binned->get_pixel_array()->at<uchar>(0, 0), full->get_pixel_array()->at<uchar>(0, 0));
}

TEST_F(Acquisition, ExposureAndSceneChangeTheFramesThatFollow) {
    use_trigger(gx::TriggerSourceEntry::SOFTWARE);
    device->stream_on();
    // Triggers after the change under test and takes that very frame, so the level reflects the
    // new setting without restarting the stream.
    const auto capture_level = [&] {
        device->feature("TriggerSoftware").send_command();
        return centre_level(*stream.get_image());
    };
    set("ExposureTime", 5000.0);
    // The level grows in proportion to exposure: 5000 gives 110 and 10000 gives 220.
    EXPECT_EQ(capture_level(), 110);
    set("ExposureTime", 10000.0);
    EXPECT_EQ(capture_level(), 220);
    camera->scene()->set_stone_present(false);
    EXPECT_EQ(capture_level(), 10);
}

TEST_F(Acquisition, TheImageAreaCropsTheFrame) {
    use_trigger(gx::TriggerSourceEntry::SOFTWARE);
    set("Width", std::int64_t{200});
    set("OffsetX", std::int64_t{220});  // the stone centre is at x 320: now at 100
    device->stream_on();
    device->feature("TriggerSoftware").send_command();
    const auto frame = stream.get_image();
    EXPECT_EQ(frame->get_pixel_array()->size(), cv::Size(200, 480));
    // cv::Size takes the width first but at takes the row first, so this is row 240, column 320 -
    // 220 = 100.
    EXPECT_EQ(frame->get_pixel_array()->at<uchar>(240, 100), 220);
}

TEST_F(Acquisition, GetImageIsRefusedWhileACallbackTakesTheFrames) {
    stream.register_capture_callback(recorder.callback());
    // The stream was never started, so the registered callback alone is the reason for the
    // refusal.
    EXPECT_THROW(stream.get_image(NO_FRAME), gx::InvalidCall);
}

TEST_F(Acquisition, UnregisteringWaitsForTheRunningCallback) {
    std::promise<void> entered, release;
    // A shared_future can be copied into the callback, which a plain future cannot.
    auto released = release.get_future().share();
    stream.register_capture_callback([&, released](const gx::RawImage&) {
        entered.set_value();
        released.wait();
    });
    use_trigger(gx::TriggerSourceEntry::SOFTWARE);
    device->stream_on();
    // Just one trigger, because a second run of the callback would set the entered promise twice
    // and throw.
    device->feature("TriggerSoftware").send_command();
    // Waits until the callback is really running; otherwise the unregistering could finish before
    // there is anything to wait for.
    entered.get_future().wait();

    // Runs on another thread because the call is expected to block until this one releases the
    // callback.
    auto unregistered =
        std::async(std::launch::async, [&] { stream.unregister_capture_callback(); });
    EXPECT_EQ(unregistered.wait_for(NO_FRAME), std::future_status::timeout);
    // Must come before get: the unregistering thread waits for the callback, so the other order
    // would hang.
    release.set_value();
    unregistered.get();
}

TEST_F(Acquisition, ACallbackThatThrowsDoesNotStopTheStream) {
    int calls = 0;
    stream.register_capture_callback([&](const gx::RawImage& frame) {
        if (++calls == 1) throw std::runtime_error("first frame refused");
        recorder.callback()(frame);
    });
    use_trigger(gx::TriggerSourceEntry::SOFTWARE);
    device->stream_on();
    device->feature("TriggerSoftware").send_command();
    device->feature("TriggerSoftware").send_command();
    ASSERT_TRUE(recorder.wait_for(1));
    // Frame 0 was lost in the throwing call and frame 1 still arrived. The braces make one element
    // of value 1, not a count.
    EXPECT_EQ(recorder.frame_ids(), std::vector<std::uint64_t>{1});
}

TEST_F(Acquisition, StoppingFromInsideTheCallbackIsRefused) {
    // Carries the outcome from the callback back to the test, which blocks on it below. One
    // trigger means it is set once.
    std::promise<bool> refused;
    stream.register_capture_callback([&](const gx::RawImage&) {
        try {
            device->stream_off();
            refused.set_value(false);
        } catch (const gx::InvalidCall&) {
            refused.set_value(true);
        }
    });
    use_trigger(gx::TriggerSourceEntry::SOFTWARE);
    device->stream_on();
    device->feature("TriggerSoftware").send_command();
    EXPECT_TRUE(refused.get_future().get());
}

}  // namespace
