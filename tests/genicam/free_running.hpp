#pragma once
// A second of free-running frames from a camera at 50 frames per second, checked as the
// camera SDK promises them: through the callback, on a thread of the stream's, complete, 8-bit
// mono, with ids counted from 0. It keeps every frame, as a slow consumer may: the camera
// must go on delivering all the same.

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "gx/device.hpp"

namespace genicam::testing {

inline void expect_a_second_of_free_running_frames(gx::Device& device, cv::Size size) {
    device.feature("TriggerMode").set(std::string("OFF"));
    device.feature("AcquisitionFrameRate").set(50.0);
    std::mutex mutex;
    std::vector<gx::RawImage> frames;
    std::thread::id callback_thread;
    gx::DataStream& stream = device.data_stream(0);
    stream.register_capture_callback([&](const gx::RawImage& frame) {
        std::lock_guard lock(mutex);
        callback_thread = std::this_thread::get_id();
        frames.push_back(frame);
    });
    device.stream_on();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    device.stream_off();
    stream.unregister_capture_callback();

    std::lock_guard lock(mutex);
    EXPECT_GE(frames.size(), 40u);
    EXPECT_LE(frames.size(), 60u);
    EXPECT_NE(callback_thread, std::this_thread::get_id());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(frames[i].get_frame_id(), i);
        EXPECT_EQ(frames[i].get_status(), gx::FrameStatus::SUCCESS);
        ASSERT_TRUE(frames[i].get_pixel_array());
        EXPECT_EQ(frames[i].get_pixel_array()->size(), size);
        EXPECT_EQ(frames[i].get_pixel_array()->type(), CV_8UC1);
    }
}

}  // namespace genicam::testing
