#pragma once

// A Quellmark unit running against a simulated camera and the stand-in backend, driven
// through its model operations as the service drives it, with the events it emits recorded.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../../nvhw/units/log_capture.hpp"
#include "frames.hpp"
#include "lv/ql/k47310.hpp"
#include "sim/backend/standin_backend.hpp"
#include "support/eventually.hpp"
#include "support/recorded_events.hpp"
#include "support/unit_requests.hpp"

namespace lv::ql::testing {

using nvhw::Json;

using support::Event;
using support::eventually;
using support::named;
using support::RecordedEvents;
using support::status_in;
using support::WAIT_LIMIT;

// Scene and unit: an 800 x 600 camera gives a 200 x 150 preview whose allowed circle has its
// centre at (100, 75) and a radius of 22 preview pixels (88 camera pixels).
class QuellmarkUnitTest : public nvhw::testing::LogCaptureTest {
  protected:
    static constexpr const char* CAMERA_SN = "SIMQM0001";
    static constexpr double BASE_EXPOSURE = 10000;
    static constexpr auto STEP_DELAY = std::chrono::milliseconds(20);
    static inline const cv::Point2d CENTRED{400, 300};
    static inline const cv::Point2d OFF_CENTRE{250, 300};  // 37.5 preview pixels left of the centre
    static constexpr double STONE_RADIUS = 120;            // 30 preview pixels
    static constexpr double LARGE_STONE_RADIUS =
        280;  // comes within 10 pixels of the preview border

    QuellmarkUnitTest() : LogCaptureTest("K47310") {}

    void SetUp() override {
        LogCaptureTest::SetUp();
        simulator().remove_all_cameras();
        camera = simulator().add_camera({.serial_number = CAMERA_SN, .sensor = {800, 600}});
        put_stone(OFF_CENTRE);
    }

    void TearDown() override {
        if (unit) unit->stop();
        unit.reset();
        simulator().remove_all_cameras();
        LogCaptureTest::TearDown();
    }

    static Json hardware(double exposure = BASE_EXPOSURE) {
        return {{"cameras_sn", Json::array({CAMERA_SN})},
                {"serials_sn", Json::array()},
                {"exposure", exposure}};
    }

    void build_unit(Json hardware_record = hardware()) {
        unit = std::make_shared<K47310>("K47310-0001", std::move(hardware_record));
    }
    // Builds the unit and starts its loop, as the manager does.
    void start_unit(Json hardware_record = hardware()) {
        build_unit(std::move(hardware_record));
        unit->start(STEP_DELAY);
    }

    // Started, activated and previewing with the stone off the centre.
    void start_previewing(Json hardware_record = hardware()) {
        start_unit(std::move(hardware_record));
        unit->activate(events.emitter());
        ASSERT_TRUE(reaches("PREVIEW"));
        ASSERT_TRUE(eventually([&] { return unit->stream() != nullptr; }));
    }

    bool reaches(const std::string& state) const {
        return eventually([&] { return unit->current_state().name == state; });
    }

    void put_stone(cv::Point2d center, double radius = STONE_RADIUS) {
        camera->scene()->set_stone(center, radius);
    }

    // Makes the preview change a flag that does not decide the state (whether the stone keeps
    // clear of the border) and returns the status this makes the unit send at its next step:
    // proof that the unit took a step, and in which state, with whatever was pending then.
    Event witness_step() {
        const sim::StoneScene scene = camera->scene()->get();
        const bool large = scene.radius == LARGE_STONE_RADIUS;
        const std::size_t seen = events.events().size();
        put_stone(scene.center, large ? STONE_RADIUS : LARGE_STONE_RADIUS);
        const auto event = events.wait_for(
            [&](const Event& e) {
                return e.name == "status" && e.payload["metadata"]["diam_in_bounds"] == large;
            },
            seen);
        if (!event) ADD_FAILURE() << "no status after the stone changed size";
        return event.value_or(Event{});
    }

    // An action request as the action route hands it on: validated, with the caller's token.
    ActionRequest request(std::string action, std::optional<Json> params,
                          std::string transaction_id) const {
        Json body{{"url", backend.base_url()},
                  {"serial_number", "K47310-0001"},
                  {"action", std::move(action)},
                  {"transaction_id", std::move(transaction_id)}};
        if (params) body["params"] = *params;
        return support::routed_action_request(body);
    }

    std::vector<sim::backend::RecordedRequest> submissions() const {
        return support::submissions_to(backend);
    }

    double exposure_time() const { return unit->camera().feature("ExposureTime").get<double>(); }

    sim::backend::StandinBackend backend;
    std::shared_ptr<sim::SimulatedCamera> camera;
    RecordedEvents events;
    std::shared_ptr<K47310> unit;
};

}  // namespace lv::ql::testing
