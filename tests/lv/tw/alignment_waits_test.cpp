// The alignment's waits on the controller against a scripted one: each is bounded, and each
// ends as soon as the controller reports what it waits for.

#include <stdexcept>

#include "lv/tw/alignment_support.hpp"
#include "scripted_controller.hpp"
#include "sim/camera_simulator.hpp"

namespace lv::tw::testing {
namespace {

class ControllerWaits : public LinkTest {
  protected:
    void SetUp() override {
        LinkTest::SetUp();
        auto& simulator = *sim::install_camera_simulator();
        simulator.remove_all_cameras();
        simulator.add_camera({.serial_number = "SIMTWWAITS", .sensor = {64, 48}});
        camera = std::make_unique<nvhw::cameras::DahengCamera>("SIMTWWAITS");
    }
    void TearDown() override {
        camera.reset();
        sim::install_camera_simulator()->remove_all_cameras();
        LinkTest::TearDown();
    }

    AlignmentContext context() {
        return {
            .camera = *camera,
            .arduino = *link,
            .queues = queues,
            .model_name = "K58640",
            .hardware_exposure = 20000,
            .stone_type = "diamond",
            .roi = std::nullopt,
            .set_message = {},
            .capture_image = {},
            .stop_requested = {},
            .logger = {},
            .limits = {
                .speed_attempts = 3, .camera_motion_polls = 3, .camera_motion_poll_pause = 1ms}};
    }

    std::unique_ptr<nvhw::cameras::DahengCamera> camera;
    AnalysisQueues queues;
};

TEST_F(ControllerWaits, TheSweepSpeedIsSetAgainUntilTheControllerReportsIt) {
    auto setting = in_background([this] { alignment::set_camera_speed(context(), 25); });
    controller.answer(R"({"read":1.0})", R"({"zs":50.0})");
    controller.answer(R"({"zs":25.0})", R"({"bon":false})");
    controller.answer(R"({"read":1.0})", R"({"zs":25.0})");
    EXPECT_NO_THROW(setting.get());
}

TEST_F(ControllerWaits, ASpeedNeverReportedFailsAfterAFewSends) {
    auto setting = in_background([this] { alignment::set_camera_speed(context(), 25); });
    for (int send = 0; send < 3; ++send) {
        controller.answer(R"({"read":1.0})", R"({"zs":50.0})");
        controller.answer(R"({"zs":25.0})", R"({"bon":false})");
    }
    controller.answer(R"({"read":1.0})", R"({"zs":50.0})");
    EXPECT_THROW(setting.get(), std::runtime_error);
    EXPECT_EQ(controller.written_within(100ms), "") << "nothing sent after giving up";
}

TEST_F(ControllerWaits, TheCameraIsPolledUntilItStopsAFewTimesAtMost) {
    auto waiting = in_background([this] { alignment::wait_for_camera_to_stop(context()); });
    controller.answer(R"({"read":3.0})", R"({"bon":false,"zmov":true})");
    controller.answer(R"({"read":3.0})", R"({"bon":false,"zmov":false})");
    EXPECT_NO_THROW(waiting.get());

    waiting = in_background([this] { alignment::wait_for_camera_to_stop(context()); });
    for (int poll = 0; poll < 3; ++poll)
        controller.answer(R"({"read":3.0})", R"({"bon":false,"zmov":true})");
    EXPECT_THROW(waiting.get(), std::runtime_error);

    // A reply without the flag is no answer.
    waiting = in_background([this] { alignment::wait_for_camera_to_stop(context()); });
    controller.answer(R"({"read":3.0})", R"({"bon":false})");
    EXPECT_THROW(waiting.get(), std::runtime_error);
}

}  // namespace
}  // namespace lv::tw::testing
