/*
 * Gives the camera tests a simulator with one opened 640 by 480 camera, its stream and a frame
 * recorder, rebuilt for every test.
 */
#pragma once

#include <gtest/gtest.h>

#include "frame_recorder.hpp"
#include "gx/entries.hpp"
#include "sim/camera_simulator.hpp"

namespace sim::testing {

// A simulator with one small camera, opened.
class CameraTest : public ::testing::Test {
  protected:
    inline static const cv::Size SENSOR{640, 480};

    void set(const std::string& name, const gx::Value& value) { device->feature(name).set(value); }

    void use_trigger(const char* source) {
        set("TriggerMode", gx::SwitchEntry::ON);
        set("TriggerSource", source);
    }

    // The members below depend on this order of declaration: the camera must be plugged in before
    // it is opened, and stream refers into the opened device.
    CameraSimulator simulator;
    std::shared_ptr<SimulatedCamera> camera =
        simulator.add_camera({.serial_number = "SIM-1", .sensor = SENSOR, .max_frame_rate = 40.0});
    std::shared_ptr<gx::Device> device = simulator.open_device_by_sn("SIM-1");
    gx::DataStream& stream = device->data_stream(0);
    FrameRecorder recorder;
};

}  // namespace sim::testing
