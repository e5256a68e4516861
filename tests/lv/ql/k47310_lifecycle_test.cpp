// The Quellmark unit's life without actions: boot, preview, centring, deselection, stop,
// camera loss and failures.

#include <stdexcept>

#include "k47310_fixture.hpp"
#include "nvhw/cameras/errors.hpp"

namespace lv::ql::testing {
namespace {

using Lifecycle = QuellmarkUnitTest;

// Nothing activates the unit here, so it has to come to rest in IDLE without streaming and without
// an event.
TEST_F(Lifecycle, BootsToIdleAndSendsNothingWithoutAnEmitter) {
    start_unit();
    ASSERT_TRUE(reaches("IDLE"));
    // The whole status is compared, so a new or renamed field fails here. The preview flags still
    // have their initial values because no frame has been processed, which is also why
    // image_has_changes is true.
    EXPECT_EQ(unit->status(), Json::parse(R"({
        "model": "K47310", "serial_number": "K47310-0001", "active": 0, "state": "IDLE",
        "camera_connected": 1, "current_transaction_id": null,
        "metadata": {"diamond_centered": false, "lid_closed": true, "diam_in_bounds": false,
                     "image_has_changes": true}})"));
    EXPECT_TRUE(log->contains("INFO|OFF|Transitioning from OFF to BOOT"));
    EXPECT_TRUE(log->contains("INFO|BOOT|Transitioning from BOOT to IDLE"));
    EXPECT_FALSE(camera->is_acquiring());
    EXPECT_TRUE(events.events().empty());
}

TEST_F(Lifecycle, PreviewsWhenActiveAndIsReadyWhileTheStoneIsCentred) {
    start_previewing();
    const nvhw::cameras::Image preview = unit->stream();
    // The 800 x 600 sensor image is reduced by 4 in each direction and delivered with three
    // channels.
    EXPECT_EQ(preview->size(), cv::Size(200, 150));
    EXPECT_EQ(preview->type(), CV_8UC3);
    const auto previewing = events.wait_for(status_in("PREVIEW"));
    ASSERT_TRUE(previewing);
    EXPECT_EQ(previewing->payload["active"], 1);
    EXPECT_EQ(unit->status()["metadata"]["diamond_centered"], false);

    put_stone(CENTRED);
    const auto ready = events.wait_for(status_in("READY"));
    ASSERT_TRUE(ready);
    EXPECT_EQ(ready->payload["metadata"]["diamond_centered"], true);

    // The number of events seen so far makes the next wait skip the PREVIEW status recorded before
    // the stone was centred, which would otherwise match at once.
    const std::size_t seen = events.events().size();
    put_stone(OFF_CENTRE);
    const auto back = events.wait_for(status_in("PREVIEW"), seen);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->payload["metadata"]["diamond_centered"], false);
}

TEST_F(Lifecycle, SendsTheStatusForEveryChangeOfThePreviewFlags) {
    start_previewing();
    // The stone's size alternates from call to call, so four calls take diam_in_bounds through
    // both directions twice. The centre does not move, so the state has to remain PREVIEW.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(witness_step().payload["state"], "PREVIEW");
}

TEST_F(Lifecycle, DeactivationReturnsToIdleWhileTheCameraKeepsStreaming) {
    start_previewing();
    unit->deactivate();
    ASSERT_TRUE(reaches("IDLE"));
    EXPECT_EQ(log->count("INFO|PREVIEW|Deactivating K47310 unit."), 1);
    EXPECT_EQ(unit->status()["active"], 0);

    EXPECT_TRUE(camera->is_acquiring());
    const nvhw::cameras::Image before = unit->stream();
    // An image other than the one held shows that a new frame came in after the deactivation.
    EXPECT_TRUE(eventually([&] { return unit->stream() != before; }));
    put_stone(CENTRED);
    // The flags still follow the stone in IDLE. A centred stone alone must not lead to READY while
    // the unit is inactive.
    EXPECT_TRUE(eventually([&] { return unit->status()["metadata"]["diamond_centered"] == true; }));
    EXPECT_EQ(unit->current_state().name, "IDLE");
}

TEST_F(Lifecycle, StopEndsInShutdownWithTheCameraClosed) {
    start_previewing();
    // The state and the camera are checked right after stop() without waiting, so by the time it
    // returns the shutdown must be complete.
    EXPECT_TRUE(unit->stop());
    EXPECT_EQ(unit->current_state().name, "SHUTDOWN");
    EXPECT_FALSE(unit->active());
    EXPECT_FALSE(camera->is_open());
    EXPECT_FALSE(unit->camera().is_connected());
    EXPECT_EQ(log->count("Deactivating K47310 unit."), 1);
    EXPECT_TRUE(log->contains("INFO|SHUTDOWN|Shutting down..."));
}

TEST_F(Lifecycle, ALostCameraIsReconnectedAndEndsTheUnitWhenItAnswersAgain) {
    start_previewing();
    camera->unplug();
    ASSERT_TRUE(reaches("CAMERA_DISCONNECTED"));
    const auto lost = events.wait_for(status_in("CAMERA_DISCONNECTED"));
    ASSERT_TRUE(lost);
    EXPECT_EQ(lost->payload["camera_connected"], 0);
    // Every step probes and tries again; only the first attempt logs its failure.
    ASSERT_TRUE(eventually(
        [&] { return log->count("|CAMERA_DISCONNECTED|Camera connection error: ") >= 5; }));
    // At least five probes have been logged by now, so a count of 1 shows that the repeated
    // reconnection failures are kept out of the log.
    EXPECT_EQ(log->count("Failed to reconnect camera: "), 1);
    EXPECT_TRUE(log->contains(
        "ERROR|CAMERA_DISCONNECTED|Failed to reconnect camera: Camera with serial number "
        "SIMQM0001 not found.. The K47310 unit will remain in the error state."));

    // Finding the camera again does not resume the preview: the unit ends in SHUTDOWN.
    camera->replug();
    ASSERT_TRUE(reaches("SHUTDOWN"));
    // The unit is in SHUTDOWN before its entry has announced it and closed the camera.
    EXPECT_TRUE(eventually([&] { return !unit->is_running(); }));
    // Only valid after the wait for is_running() to turn false, since the state changes before the
    // camera is closed.
    EXPECT_FALSE(camera->is_open());
    EXPECT_FALSE(unit->camera().is_connected());
}

TEST_F(Lifecycle, DestroyingTheUnitClosesTheCamera) {
    start_previewing();
    unit->stop();
    // make_shared builds the new unit before the assignment releases the old one, so both exist
    // for a moment. The old unit's destruction must not close the camera that the new one has just
    // opened.
    unit = std::make_shared<K47310>("K47310-0001", hardware());  // the old unit goes
    EXPECT_TRUE(camera->is_open());
    // This unit was never started or stopped, so its destruction alone has to close the camera.
    unit.reset();
    EXPECT_FALSE(camera->is_open());
}

TEST_F(Lifecycle, AUnitWithALostCameraStillStops) {
    start_previewing();
    camera->unplug();
    ASSERT_TRUE(reaches("CAMERA_DISCONNECTED"));
    EXPECT_TRUE(unit->stop());
    EXPECT_EQ(unit->current_state().name, "SHUTDOWN");
    EXPECT_FALSE(unit->camera().is_connected());
}

TEST_F(Lifecycle, AFailedCaptureIsReportedAndTurnsTheUnitToErrorWhichRefusesActions) {
    start_previewing();
    put_stone(CENTRED);
    ASSERT_TRUE(reaches("READY"));
    // From here every frame is incomplete. The fault is set only after READY, because the unit
    // needs good frames to see that the stone is centred.
    camera->set_frame_faults({.incomplete_every = 1});
    ASSERT_EQ(unit->handle_action_request(request("id", Json::object(), "tx-1")).status_code, 200);

    const std::string no_image = "Camera SIMQM0001 gave no image for the action";
    const auto result = events.wait_for(named("action_result"));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->payload,
              (Json{{"response", {{"error", no_image}}}, {"status_code", 500}, {"action", "id"}}));
    ASSERT_TRUE(reaches("ERROR"));
    // One snapshot of the log serves both searches. The second starts at the line found by the
    // first, so it succeeds only if the transition was logged after the report.
    const auto lines = log->lines();
    const auto reported =
        std::ranges::find(lines, "ERROR|EXEC_ACTION|Action id ended with 500: " + no_image);
    ASSERT_NE(reported, lines.end());
    EXPECT_NE(std::find(reported, lines.end(),
                        "INFO|EXEC_ACTION|Transitioning from EXEC_ACTION to ERROR"),
              lines.end())
        << "reported before the unit leaves for ERROR";
    EXPECT_TRUE(log->contains("ERROR|EXEC_ACTION|Error: lv::ql::NoImageError: " + no_image));
    EXPECT_EQ(unit->status()["current_transaction_id"], nullptr);
    EXPECT_FALSE(unit->action_request());
    EXPECT_TRUE(submissions().empty());

    // The two refusals differ only in the state they name.
    const auto refused = [](const char* state) {
        return nvhw::Json{{"message", std::string("The instrument is in ") + state +
                                          "; scan the hardware again to rebuild it."}};
    };
    auto reply = unit->handle_action_request(request("id", Json::object(), "tx-2"));
    EXPECT_EQ(reply.status_code, 409);
    EXPECT_EQ(reply.body, refused("ERROR"));
    EXPECT_TRUE(unit->stop());
    EXPECT_EQ(unit->current_state().name, "SHUTDOWN");
    EXPECT_FALSE(camera->is_open());
    reply = unit->handle_action_request(request("id", Json::object(), "tx-3"));
    EXPECT_EQ(reply.status_code, 409);
    EXPECT_EQ(reply.body, refused("SHUTDOWN"));
    // The count is still 1 after two refused requests: a 409 reply emits no action_result.
    EXPECT_EQ(events.named("action_result").size(), 1u);
}

// Selection and deselection in quick succession, against a loop without pause: the flag
// changes between the guards of many steps, which must still agree on one transition.
TEST_F(Lifecycle, AnActiveFlagFlippingMidStepNeverTurnsTheUnitToError) {
    constexpr auto FLIPPING = std::chrono::seconds(1);
    build_unit();
    // Each flip logs its deactivation and transitions.
    nvhw::get_logger("K47310")->set_level(nvhw::Level::ERROR);
    // Without a delay between steps, far more of them coincide with a flip.
    unit->start(nvhw::NVUnit::Seconds::zero());
    ASSERT_TRUE(reaches("IDLE"));
    const auto until = std::chrono::steady_clock::now() + FLIPPING;
    bool healthy = true;
    while (healthy && std::chrono::steady_clock::now() < until) {
        // A null emitter keeps the many status changes from being recorded as events.
        unit->activate(nullptr);
        unit->deactivate();
        healthy = unit->current_state().name != "ERROR";
    }
    EXPECT_TRUE(healthy) << "the unit went to ERROR";
    // ERROR lines still pass the raised log level, so an error missed between two readings of the
    // state is caught here.
    EXPECT_EQ(log->count("|Error: "), 0u);
}

struct BadHardware {
    const char* name;
    Json hardware;
    const char* message;
};

std::ostream& operator<<(std::ostream& out, const BadHardware& the) { return out << the.name; }

class Construction : public QuellmarkUnitTest, public ::testing::WithParamInterface<BadHardware> {};

TEST_P(Construction, FailsWithoutAUsableCameraOrExposure) {
    try {
        // The temporary is built only for its constructor, which has to throw. Otherwise the next
        // line fails the test.
        K47310("K47310-0001", GetParam().hardware);
        FAIL() << "built a unit";
    } catch (const std::exception& error) {
        // STREQ compares the characters; EXPECT_EQ on two C strings would compare their addresses.
        EXPECT_STREQ(error.what(), GetParam().message);
    }
}

// Each record is meant to fail for one reason. The exposure case names the camera that the fixture
// plugs in, so the camera checks pass, and the absent camera has a serial number that the fixture
// never adds.
INSTANTIATE_TEST_SUITE_P(
    K47310, Construction,
    ::testing::Values(
        BadHardware{"NoCamera",
                    {{"cameras_sn", Json::array()}, {"exposure", 10000}},
                    "Camera serial number must be provided."},
        BadHardware{"CameraNotOnTheBus",
                    {{"cameras_sn", Json::array({"SIMQM0404"})}, {"exposure", 10000}},
                    "Camera SIMQM0404 is not connected"},
        BadHardware{"NoExposure",
                    {{"cameras_sn", Json::array({"SIMQM0001"})}},
                    "The hardware record must give the camera's exposure as a number"},
        BadHardware{"CamerasNotAList",
                    {{"cameras_sn", "SIMQM0001"}, {"exposure", 10000}},
                    "The hardware record's cameras_sn must be a list of camera serial numbers"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lv::ql::testing
