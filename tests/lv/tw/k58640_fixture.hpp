#pragma once

// A Tarnwick unit running against a simulated camera, the simulated motion controller on a
// pseudo-terminal and the stand-in backend, driven through its model operations as the
// service drives it, with the events it emits recorded. The alignment is a fake the test
// chooses; it works with the real link and camera.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "../../nvhw/units/log_capture.hpp"
#include "lv/tw/k58640.hpp"
#include "scripted_controller.hpp"
#include "sim/backend/standin_backend.hpp"
#include "sim/camera_simulator.hpp"
#include "sim/motion_controller.hpp"
#include "support/eventually.hpp"
#include "support/recorded_events.hpp"
#include "support/unit_reply.hpp"
#include "support/unit_requests.hpp"

namespace lv::tw::testing {

using nvhw::Json;
using support::Event;
using support::eventually;
using support::named;
using support::RecordedEvents;
using support::status_in;

inline sim::CameraSimulator& simulator() { return *sim::install_camera_simulator(); }

// Fake alignments.
inline Aligner aligns() {
    return [](AlignmentContext&) {};
}
inline Aligner fails_out_of_range() {
    return [](AlignmentContext&) {
        throw TWCtrlException(
            "Diamond out of view. Please adjust the position by rotating the "
            "jewel clockwise.",
            ErrorCode::OUT_OF_RANGE);
    };
}
// Moves the camera to `z` at `speed` mm/s (before the speed scale), through the real link.
inline Aligner moves_camera(double z, double speed = 50) {
    return [z, speed](AlignmentContext& context) {
        context.arduino.send_packet({{"zs", speed}});
        context.arduino.move_camera(z);
    };
}

// An alignment that waits until the test opens the gate (or the unit is stopped), then does
// what it was given.
class Gate {
  public:
    Aligner aligner(Aligner then = aligns()) {
        return [this, then = std::move(then)](AlignmentContext& context) {
            {
                std::unique_lock lock(mutex_);
                entered_ = true;
                changed_.notify_all();
                while (!open_ && !context.stop_requested())
                    changed_.wait_for(lock, std::chrono::milliseconds(10));
            }
            then(context);
        };
    }
    bool entered() const {
        std::lock_guard lock(mutex_);
        return entered_;
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool entered_ = false;
    bool open_ = false;
};

// A 1280 x 1024 camera: upright 1024 columns by 1280 rows, a preview of 128 by 160.
class TarnwickUnitTest : public nvhw::testing::LogCaptureTest {
  protected:
    static constexpr const char* SERIAL_NUMBER = "K58640-0001";
    static constexpr const char* CAMERA_SN = "SIMTW0001";
    static constexpr const char* CONTROLLER_SN = "SIMARD0001";
    static constexpr double BASE_EXPOSURE = 20000;
    static constexpr auto STEP_DELAY = std::chrono::milliseconds(20);

    TarnwickUnitTest() : LogCaptureTest("K58640") {}

    void SetUp() override {
        LogCaptureTest::SetUp();
        simulator().remove_all_cameras();
        camera = simulator().add_camera({.serial_number = CAMERA_SN, .sensor = {1280, 1024}});
        camera->scene()->set_stone({640, 512}, 200);
        controller = std::make_unique<sim::MotionController>(
            sim::MotionControllerSettings{.sample_period = std::chrono::milliseconds(5),
                                          .start_delay = std::chrono::milliseconds(50)},
            camera);
    }

    void TearDown() override {
        if (unit) unit->stop();
        unit.reset();
        controller.reset();
        simulator().remove_all_cameras();
        std::filesystem::remove("best_img.png");
        LogCaptureTest::TearDown();
    }

    Json hardware() const {
        return {{"cameras_sn", Json::array({CAMERA_SN})},
                {"serials_sn", Json::array({CONTROLLER_SN})},
                {"exposure", BASE_EXPOSURE},
                {"port_map", {{CONTROLLER_SN, controller->path()}}}};
    }

    // Quick link pauses, a motion wait long enough for slow moves, a short recovery.
    static K58640Options options(Aligner aligner) {
        LinkTimings timings = fast_timings();
        timings.motion_cap = std::chrono::seconds(60);
        return {.aligner = std::move(aligner),
                .link_timings = timings,
                .recovery_pause = std::chrono::milliseconds(20),
                .recovery_limit = std::chrono::milliseconds(500)};
    }

    std::shared_ptr<K58640> make_unit(Aligner aligner = aligns(),
                                      const std::string& serial_number = SERIAL_NUMBER) const {
        return std::make_shared<K58640>(serial_number, hardware(), options(std::move(aligner)));
    }
    // Builds the unit and starts its loop, as the manager does.
    void start_unit(Aligner aligner = aligns()) {
        unit = make_unit(std::move(aligner));
        unit->start(STEP_DELAY);
    }
    // Started, activated and previewing, its first step in PREVIEW announced.
    void start_previewing(Aligner aligner = aligns()) {
        start_unit(std::move(aligner));
        unit->activate(events.emitter());
        ASSERT_TRUE(events.wait_for(status_in("PREVIEW")));
        ASSERT_TRUE(eventually([&] { return unit->stream() != nullptr; }));
    }

    bool reaches(const std::string& state) const {
        return eventually([&] { return unit->current_state().name == state; });
    }
    // The status sent when the unit left `state` (leaving sends it once per visit), from the
    // `from`-th event on.
    std::optional<Event> status_leaving(const std::string& state, std::size_t from = 0) const {
        return events.wait_for(status_in(state), from);
    }

    // An action request as the action route hands it on.
    ActionRequest request(std::string action, std::optional<Json> params = Json::object(),
                          std::optional<std::string> transaction_id = "tx-1") const {
        Json body{{"url", backend.base_url()},
                  {"serial_number", SERIAL_NUMBER},
                  {"action", std::move(action)}};
        if (transaction_id) body["transaction_id"] = *transaction_id;
        if (params) body["params"] = *params;
        return support::routed_action_request(body);
    }

    std::vector<sim::backend::RecordedRequest> submissions() const {
        return support::submissions_to(backend);
    }

    double exposure_time() const { return camera->exposure_time(); }

    sim::backend::StandinBackend backend;
    std::shared_ptr<sim::SimulatedCamera> camera;
    std::unique_ptr<sim::MotionController> controller;
    RecordedEvents events;
    std::shared_ptr<K58640> unit;
};

inline const nvhw::UnitReply ACCEPTED{Json{{"message", "Action request accepted."}}, 200};

}  // namespace lv::tw::testing
