#pragma once

// A Quellmark unit running against a simulated camera and the stand-in backend, driven
// through its model operations as the service drives it, with the events it emits recorded.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../../nvhw/units/log_capture.hpp"
#include "frames.hpp"
#include "lv/ql/k47310.hpp"
#include "sim/backend/standin_backend.hpp"
#include "support/eventually.hpp"

namespace lv::ql::testing {

using nvhw::Json;

inline constexpr auto WAIT_LIMIT = std::chrono::seconds(10);  // reached only when a test fails

struct Event {
    std::string name;
    Json payload;
};

// The unit's status emitter: keeps every event, from any thread, and lets a test wait for one.
// The emitter shares the record, so a submission that ends after the test still finds it.
class RecordedEvents {
  public:
    using Match = std::function<bool(const Event&)>;

    nvhw::StatusEmitter emitter() const {
        return [record = record_](std::string_view name, const Json& payload) {
            const Event event{std::string(name), payload};
            Hook hook;
            {
                std::lock_guard lock(record->mutex);
                record->events.push_back(event);
                hook = record->hook;
            }
            record->changed.notify_all();
            if (hook) hook(event);
        };
    }

    std::vector<Event> events() const {
        std::lock_guard lock(record_->mutex);
        return record_->events;
    }
    std::vector<Event> named(std::string_view name) const {
        std::vector<Event> found;
        for (auto& event : events())
            if (event.name == name) found.push_back(std::move(event));
        return found;
    }

    // The first event from the `from`-th on that matches; none after WAIT_LIMIT.
    std::optional<Event> wait_for(const Match& match, std::size_t from = 0) const {
        std::unique_lock lock(record_->mutex);
        std::optional<Event> found;
        record_->changed.wait_for(lock, WAIT_LIMIT, [&] {
            for (std::size_t i = from; i < record_->events.size(); ++i) {
                if (match(record_->events[i])) {
                    found = record_->events[i];
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    // Runs on the emitting thread after each event, in the middle of the unit's step.
    void on_event(std::function<void(const Event&)> hook) {
        std::lock_guard lock(record_->mutex);
        record_->hook = std::move(hook);
    }

  private:
    using Hook = std::function<void(const Event&)>;
    struct Record {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<Event> events;
        Hook hook;
    };
    std::shared_ptr<Record> record_ = std::make_shared<Record>();
};

inline RecordedEvents::Match status_in(std::string state) {
    return [state = std::move(state)](const Event& event) {
        return event.name == "status" && event.payload["state"] == state;
    };
}

inline RecordedEvents::Match named(std::string name) {
    return [name = std::move(name)](const Event& event) { return event.name == name; };
}

using support::eventually;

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
        ActionRequest parsed = parse<ActionRequest>(body);
        parsed.token = "user-token";
        return parsed;
    }

    // The submissions the stand-in received.
    std::vector<sim::backend::RecordedRequest> submissions() const {
        std::vector<sim::backend::RecordedRequest> found;
        for (auto& recorded : backend.requests())
            if (recorded.path.find("/LVI/") != std::string::npos)
                found.push_back(std::move(recorded));
        return found;
    }

    double exposure_time() const { return unit->camera().feature("ExposureTime").get<double>(); }

    sim::backend::StandinBackend backend;
    std::shared_ptr<sim::SimulatedCamera> camera;
    RecordedEvents events;
    std::shared_ptr<K47310> unit;
};

}  // namespace lv::ql::testing
