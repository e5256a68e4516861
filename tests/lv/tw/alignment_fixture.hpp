#pragma once
// The alignment procedure against the real parts: the camera wrapper on a simulated camera
// that looks at the alignment instrument's stone, the link on a simulated motion controller
// wired to that camera (ten times its real speed, sampled ten times as often, so that each
// sample moves the axes as far as at real speed, and the camera takes as many frames), and the
// two analysis workers.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "lv/exposure.hpp"
#include "lv/tw/alignment.hpp"
#include "lv/tw/alignment_output.hpp"
#include "lv/tw/roi_crop.hpp"
#include "lv/tw/tw_ctrl_exception.hpp"
#include "scripted_controller.hpp"
#include "sim/camera_simulator.hpp"
#include "sim/motion_controller.hpp"

namespace lv::tw::testing {

using namespace std::chrono_literals;

inline sim::CameraSimulator& simulator() { return *sim::install_camera_simulator(); }

// Where this test process writes its plots and best image.
inline std::filesystem::path output_directory() {
    static const auto directory = [] {
        auto path = std::filesystem::temp_directory_path() /
                    ("lv-alignment-test-" + std::to_string(::getpid()));
        set_alignment_output_directory(path);
        return path;
    }();
    return directory;
}

// A whole scan is one motion wait of seconds, whose first corner it reaches unsampled.
inline LinkTimings quick_timings() {
    LinkTimings timings = fast_timings();
    timings.stream_silence = 2s;
    timings.motion_margin = 2s;
    timings.motion_cap = 30s;
    return timings;
}

// The sanitizers slow the simulated camera down some tenfold: the instrument then runs slower
// too, so that the camera still takes every trigger.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
inline constexpr int SLOWDOWN = 10;
#else
inline constexpr int SLOWDOWN = 1;
#endif

struct Placement {
    cv::Point2d aligned_tilt{6.5, -4};
    double best_focus = 21.5;
    sim::motion::Positions start{0, 0, 20};
};

class AlignmentTest : public nvhw::testing::LogCaptureTest {
  protected:
    static constexpr const char* CAMERA_SN = "SIMTW0001";
    static constexpr double BASE_EXPOSURE = 20000;
    static inline const cv::Size SENSOR{1280, 1024};

    AlignmentTest() : LogCaptureTest("K58640") {}

    void SetUp() override {
        LogCaptureTest::SetUp();
        std::filesystem::create_directories(output_directory());
        simulator().remove_all_cameras();
    }

    void TearDown() override {
        if (arduino) arduino->stop_request();
        align_worker.reset();
        focus_worker.reset();
        arduino.reset();
        camera.reset();
        controller.reset();
        simulator().remove_all_cameras();
        std::filesystem::remove_all(output_directory());
        messages.clear();
        LogCaptureTest::TearDown();
    }

    // The instrument with the stone's table where `placement` puts it, ready to align as the
    // unit's opening steps leave it: the button cleared, the exposure scaled.
    void build(const Placement& placement = {}) {
        sim_camera = simulator().add_camera({.serial_number = CAMERA_SN, .sensor = SENSOR});
        sim_camera->scene()->modify([&](sim::StoneScene& scene) {
            sim::shape_for_alignment(scene, SENSOR);
            scene.reference_exposure = BASE_EXPOSURE;
            scene.aligned_tilt = placement.aligned_tilt;
            scene.best_focus = placement.best_focus;
        });
        controller = std::make_unique<sim::MotionController>(
            sim::MotionControllerSettings{.speed_scale = 10.0 / SLOWDOWN,
                                          .sample_period = 2ms * SLOWDOWN,
                                          .start_delay = 20ms,
                                          .start = placement.start},
            sim_camera);
        camera = std::make_unique<nvhw::cameras::DahengCamera>(CAMERA_SN);
        arduino = std::make_unique<ArduinoCOM>(controller->path(), quick_timings());
        focus_worker = std::make_unique<FocusWorker>(queues.focus_images, queues.sharpness_gradient,
                                                     queues.sharpness_laplacian);
        align_worker =
            std::make_unique<AlignmentWorker>(queues.align_images, queues.int_color, queues.area);
        arduino->send_packet({{"bon", 0}});
        camera->feature("ExposureTime").set(get_scaled_exposure(BASE_EXPOSURE, "diamond"));
    }

    AlignmentContext context() {
        return {.camera = *camera,
                .arduino = *arduino,
                .queues = queues,
                .model_name = "K58640",
                .hardware_exposure = BASE_EXPOSURE,
                .stone_type = "diamond",
                .roi = roi,
                .set_message =
                    [this](const std::string& message) {
                        std::lock_guard lock(messages_mutex);
                        messages.push_back(message);
                    },
                .capture_image = [this] { return capture(); },
                .stop_requested = [this] { return stop.load(); }};
    }

    // The unit's capture: one software-triggered frame, turned upright, cropped.
    cv::Mat capture() {
        const auto image = camera->capture_image();
        if (!image) throw std::runtime_error("no frame");
        cv::Mat turned;
        cv::rotate(*image, turned, cv::ROTATE_90_COUNTERCLOCKWISE);
        return roi ? crop_to_roi(turned, *roi) : turned;
    }

    std::vector<std::string> told() {
        std::lock_guard lock(messages_mutex);
        return messages;
    }

    sim::motion::Positions axes() const {
        const auto state = controller->state();
        return {state.axes.x.position, state.axes.y.position, state.axes.z.position};
    }

    // The failure of `call` as the user would see it.
    static TWCtrlException failure_of(const std::function<void()>& call) {
        try {
            call();
        } catch (const TWCtrlException& error) {
            return error;
        } catch (const std::exception& error) {
            ADD_FAILURE() << "not a TWCtrlException: " << error.what();
            return TWCtrlException();
        }
        ADD_FAILURE() << "no failure";
        return TWCtrlException();
    }

    std::optional<TWROIParams> roi;
    std::atomic<bool> stop = false;
    std::shared_ptr<sim::SimulatedCamera> sim_camera;
    std::unique_ptr<sim::MotionController> controller;
    std::unique_ptr<nvhw::cameras::DahengCamera> camera;
    std::unique_ptr<ArduinoCOM> arduino;
    AnalysisQueues queues;
    std::unique_ptr<FocusWorker> focus_worker;
    std::unique_ptr<AlignmentWorker> align_worker;
    std::mutex messages_mutex;
    std::vector<std::string> messages;
};

}  // namespace lv::tw::testing
