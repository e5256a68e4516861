// The Tarnwick unit's life around its actions: construction, boot, preview, activation with
// its workers, user input, stop, camera loss and a silent controller.

#include <dirent.h>

#include <opencv2/core.hpp>

#include "k58640_fixture.hpp"
#include "lv/tw/arduino_data_packet.hpp"
#include "serial/errors.hpp"
#include "serial/serial_port.hpp"

namespace lv::tw::testing {
namespace {

using Lifecycle = TarnwickUnitTest;
using namespace std::chrono_literals;

// Linux lists one directory per thread of the process under /proc/self/task, so counting the
// entries without "." and ".." gives the number of live threads.
std::size_t thread_count() {
    std::size_t count = 0;
    DIR* tasks = opendir("/proc/self/task");
    while (const dirent* entry = readdir(tasks))
        if (entry->d_name[0] != '.') ++count;
    closedir(tasks);
    return count;
}

// Whether nothing else holds the port: it opens, exclusively.
bool port_is_free(const std::string& path) {
    // The port is a local object and closes again on return, so asking doesn't keep it. Whatever
    // the open throws counts as not free, a missing path included.
    try {
        serial::SerialPort port(path);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

TEST_F(Lifecycle, BootsToIdleWithItsStatusKeysInOrderAndSendsNothingWithoutAnEmitter) {
    start_unit();
    ASSERT_TRUE(reaches("IDLE"));
    // Comparing the dumped text instead of the values makes the order of the keys part of the
    // check, and the exposure has to print as a floating-point 20000.0.
    EXPECT_EQ(unit->status().dump(), Json::parse(R"({
        "model": "K58640", "serial_number": "K58640-0001", "active": 0, "state": "IDLE",
        "align_message": null, "camera_connected": 1, "exposure": 20000.0,
        "user_defined_exposure": null, "current_transaction_id": null})")
                                         .dump());
    // The second field is the state the line was logged in, so a transition is logged while the
    // old state still holds.
    EXPECT_TRUE(log->contains("INFO|OFF|Transitioning from OFF to BOOT"));
    EXPECT_TRUE(log->contains("INFO|BOOT|Transitioning from BOOT to IDLE"));
    EXPECT_FALSE(camera->is_acquiring());
    EXPECT_FALSE(unit->workers_running());
    EXPECT_TRUE(events.events().empty());
}

TEST_F(Lifecycle, AK58641ReportsItsModelAlignsWithItsGainsAndLogsAsTheK58640) {
    std::string model_aligned;
    // The model comes from the serial number's prefix. The request sent below still carries
    // SERIAL_NUMBER, and the unit is expected to accept it all the same.
    unit = std::make_shared<K58640>(
        "K58641-0007", hardware(),
        options([&](AlignmentContext& context) { model_aligned = context.model_name; }));
    unit->start(STEP_DELAY);
    unit->activate(events.emitter());
    ASSERT_TRUE(reaches("PREVIEW"));
    EXPECT_EQ(unit->status()["model"], "K58641");
    ASSERT_EQ(unit->handle_action_request(request("align")), ACCEPTED);
    // model_aligned is written inside the aligner, so it may be read only once the action has
    // reported its result.
    ASSERT_TRUE(events.wait_for(named("action_result")));
    // The alignment's scans take the gains of this model name, which differ.
    EXPECT_EQ(model_aligned, "K58641");
    EXPECT_NE(MOTORS_CONFIG.at("K58641").fields(), MOTORS_CONFIG.at("K58640").fields());
    EXPECT_TRUE(log->contains("INFO|PREVIEW|Transitioning from PREVIEW to ALIGN"));
}

TEST_F(Lifecycle, PreviewsTheFrameUprightAtAnEighthOfItsSizeEightTimesASecond) {
    camera->scene()->set_stone({200, 512}, 150);  // left of the sensor: low in the upright frame
    start_previewing();
    EXPECT_TRUE(unit->workers_running());
    EXPECT_EQ(camera->config().sensor, cv::Size(1280, 1024));
    const nvhw::cameras::Image preview = unit->stream();
    // cv::Size takes the width first. The quarter turn swaps the sensor's sides, which gives 1024
    // / 8 = 128 columns and 1280 / 8 = 160 rows.
    ASSERT_EQ(preview->size(), cv::Size(128, 160));
    EXPECT_EQ(preview->type(), CV_8UC1);
    cv::Point brightest;
    // minMaxLoc reports a single pixel of the highest value, which need not be the stone's centre,
    // hence the tolerance of 20. The column is 512 / 8 = 64. A turn the other way would put the
    // stone near row 200 / 8 = 25, far outside the accepted 115 to 155.
    cv::minMaxLoc(*preview, nullptr, nullptr, nullptr, &brightest);
    // (200, 512) turned a quarter counter-clockwise is (512, 1079): row 135 of 160.
    EXPECT_NEAR(brightest.x, 64, 20);
    EXPECT_NEAR(brightest.y, 135, 20);
    EXPECT_DOUBLE_EQ(unit->camera().feature("AcquisitionFrameRate").get<double>(), 8.0);
    const auto previewing = events.wait_for(status_in("PREVIEW"));
    ASSERT_TRUE(previewing);
    EXPECT_EQ(previewing->payload["active"], 1);
}

TEST_F(Lifecycle, DeactivationStopsTheWorkersAndReturnsToIdleWhileTheCameraStreams) {
    start_previewing();
    unit->activate(events.emitter());  // again: the workers it has are kept
    EXPECT_TRUE(unit->workers_running());
    unit->deactivate();
    // Outside an action the workers have ended by the time deactivate() returns, so this is
    // checked at once. The change to IDLE comes later and has to be waited for.
    EXPECT_FALSE(unit->workers_running());
    ASSERT_TRUE(reaches("IDLE"));
    EXPECT_EQ(log->count("INFO|PREVIEW|Deactivating K58640 unit."), 1u);
    EXPECT_EQ(unit->status()["active"], 0);
    // Deactivating leaves the acquisition running, unlike the first IDLE after boot, where the
    // camera has not started yet.
    EXPECT_TRUE(camera->is_acquiring());
}

// Workers that still run are kept, with their queues; after a deactivation there are new ones.
TEST_F(Lifecycle, ActivationKeepsTheWorkersItHasAndStartsNewOnesAfterADeactivation) {
    std::vector<std::shared_ptr<ImageQueue>> queues;  // held, so that no other takes the address
    start_previewing(
        [&](AlignmentContext& context) { queues.push_back(context.queues.align_images); });
    // Runs one alignment to its end. The events are counted before the request so that the result
    // of an earlier round can't satisfy the wait, and the return to PREVIEW is awaited so that the
    // next activate() or deactivate() doesn't fall into the action.
    const auto align_once = [&] {
        const std::size_t seen = events.events().size();
        ASSERT_EQ(unit->handle_action_request(request("align")), ACCEPTED);
        ASSERT_TRUE(events.wait_for(named("action_result"), seen));
        ASSERT_TRUE(reaches("PREVIEW"));
    };
    align_once();
    unit->activate(events.emitter());
    align_once();
    unit->deactivate();
    unit->activate(events.emitter());
    align_once();
    // Each alignment added one queue; the size is asserted first because the comparisons below
    // index all three. They compare shared pointers, so they tell the same queue object from a new
    // one, not equal contents.
    ASSERT_EQ(queues.size(), 3u);
    EXPECT_EQ(queues[0], queues[1]);
    EXPECT_NE(queues[1], queues[2]);
}

TEST_F(Lifecycle, UserInputSetsTheExposureUnscaledAndTheStreamRestartsWithItScaled) {
    start_previewing();
    unit->handle_user_input({{"exposure", 400}, {"stoneType", "Ruby"}, {"unit", SERIAL_NUMBER}});
    EXPECT_DOUBLE_EQ(exposure_time(), 400);
    EXPECT_EQ(unit->status()["user_defined_exposure"], 400.0);
    // The action serves to leave PREVIEW and come back, which restarts the stream. The user's 400
    // is then scaled by ruby's 2.25 to 900, polled for because it may be applied after the state
    // has changed.
    ASSERT_EQ(unit->handle_action_request(request("id", Json{{"stoneType", "ruby"}})), ACCEPTED);
    ASSERT_TRUE(events.wait_for(named("action_result")));
    ASSERT_TRUE(reaches("PREVIEW"));
    EXPECT_TRUE(eventually([&] { return exposure_time() == 900; })) << exposure_time();

    // A stone type without an exposure drops the user's value and goes back to the base one,
    // scaled at once: 20000 * 3.38 = 67600.
    unit->handle_user_input({{"stoneType", "emerald"}, {"unit", SERIAL_NUMBER}});
    EXPECT_DOUBLE_EQ(exposure_time(), BASE_EXPOSURE * 3.38);
    EXPECT_EQ(unit->status()["user_defined_exposure"], nullptr);

    // A negative exposure is refused with a log line instead of an exception to the caller, and
    // the camera stays at 67600.
    unit->handle_user_input({{"exposure", -5}, {"unit", SERIAL_NUMBER}});
    EXPECT_TRUE(log->contains(
        R"(ERROR|PREVIEW|Could not parse user input: {"exposure":-5,"unit":"K58640-0001"} for )"
        "K58640-0001"));
    EXPECT_DOUBLE_EQ(exposure_time(), BASE_EXPOSURE * 3.38);
}

// During an action the camera keeps the action's exposure: the user's waits for its end.
TEST_F(Lifecycle, UserInputDuringAnActionWaitsForItsEnd) {
    // The aligner keeps a pointer to this gate while the unit lives on until TearDown, so the
    // action has to be finished before the test returns.
    Gate gate;
    start_previewing(gate.aligner());
    ASSERT_EQ(unit->handle_action_request(request("id", Json{{"stoneType", "ruby"}})), ACCEPTED);
    ASSERT_TRUE(eventually([&] { return gate.entered(); }));
    // Once the gate is entered the action's exposure is already set: 20000 * 2.25 = 45000.
    const double aligning = exposure_time();
    EXPECT_DOUBLE_EQ(aligning, BASE_EXPOSURE * 2.25);
    unit->handle_user_input({{"exposure", 700}, {"stoneType", "ruby"}, {"unit", SERIAL_NUMBER}});
    EXPECT_DOUBLE_EQ(exposure_time(), aligning);
    // The new value shows in the status straight away, although the camera keeps 45000 until the
    // action is over.
    EXPECT_EQ(unit->status()["user_defined_exposure"], 700.0);

    gate.open();
    const auto result = events.wait_for(named("action_result"));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->payload["status_code"], 200);
    ASSERT_EQ(submissions().size(), 1u);
    // The submission reports the exposure the images were taken with, 45000, not the 700 that
    // arrived meanwhile.
    EXPECT_EQ(submissions()[0].body["exposure"], BASE_EXPOSURE * 2.25);
    // The restarted preview takes up the waiting value, scaled: 700 * 2.25 = 1575.
    EXPECT_TRUE(eventually([&] { return exposure_time() == 700 * 2.25; })) << exposure_time();
}

TEST_F(Lifecycle, ActivationDuringAnAlignmentChangesNothingAndADeactivationWaitsForItsEnd) {
    Gate gate;
    start_previewing(gate.aligner());
    ASSERT_EQ(unit->handle_action_request(request("align")), ACCEPTED);
    ASSERT_TRUE(eventually([&] { return gate.entered(); }));
    // A second recorder tells whether the activation during the alignment replaced the emitter. It
    // has to stay empty to the end.
    RecordedEvents other;
    unit->activate(other.emitter());
    unit->deactivate();
    // The deactivation is only noted for now: the unit stays active, keeps its workers and logs
    // nothing until the alignment ends.
    EXPECT_TRUE(unit->active());
    EXPECT_TRUE(unit->workers_running());
    EXPECT_EQ(log->count("Deactivating K58640 unit."), 0u);

    gate.open();
    // The first emitter still hears the action's end; then the deactivation takes effect.
    ASSERT_TRUE(events.wait_for(named("action_result")));
    ASSERT_TRUE(reaches("IDLE"));
    EXPECT_FALSE(unit->active());
    EXPECT_FALSE(unit->workers_running());
    EXPECT_EQ(log->count("Deactivating K58640 unit."), 1u);
    EXPECT_TRUE(other.events().empty());
}

TEST_F(Lifecycle, StopEndsInShutdownWithTheCameraClosedAndThePortFreeForANewUnit) {
    start_previewing();
    const std::size_t seen = events.events().size();
    EXPECT_TRUE(unit->stop());
    // The state is read without polling, since stop() returns only after the unit has reached
    // SHUTDOWN.
    EXPECT_EQ(unit->current_state().name, "SHUTDOWN");
    EXPECT_FALSE(unit->active());
    EXPECT_FALSE(unit->workers_running());
    EXPECT_FALSE(camera->is_open());
    EXPECT_TRUE(log->contains("INFO|SHUTDOWN|Shutting down..."));
    EXPECT_EQ(events.events().size(), seen) << "deactivated first: nothing more is sent";
    // The stopped unit is still held, and its port is free.
    EXPECT_TRUE(port_is_free(controller->path()));
    // The new unit is built while the old one still exists, so stop() itself has to release the
    // devices, not the destructor.
    const auto rebuilt = make_unit();
    EXPECT_TRUE(camera->is_open());
}

TEST_F(Lifecycle, ALostCameraIsRetriedAndEndsTheUnitOnceItAnswersAgain) {
    start_previewing();
    camera->unplug();
    ASSERT_TRUE(reaches("CAMERA_DISCONNECTED"));
    const auto lost = events.wait_for(status_in("CAMERA_DISCONNECTED"));
    ASSERT_TRUE(lost);
    // The status sent for the lost camera gives a null exposure, not the last known one.
    EXPECT_EQ(lost->payload["camera_connected"], 0);
    EXPECT_EQ(lost->payload["exposure"], nullptr);
    // Three connection errors show that the unit goes on retrying, while the failure to reconnect
    // is logged just once, not on each attempt.
    ASSERT_TRUE(eventually(
        [&] { return log->count("|CAMERA_DISCONNECTED|Camera connection error: ") >= 3; }));
    EXPECT_EQ(log->count("Failed to reconnect camera: "), 1u);
    EXPECT_EQ(unit->status()["exposure"], nullptr);

    // A camera that answers again doesn't bring back the preview: the unit shuts down, and a new
    // one has to be built on the released devices.
    camera->replug();
    ASSERT_TRUE(reaches("SHUTDOWN"));
    EXPECT_TRUE(eventually([&] { return !unit->is_running(); }));
    EXPECT_FALSE(camera->is_open());
    EXPECT_TRUE(port_is_free(controller->path()));
    const auto rebuilt = make_unit();
}

// A failed alignment resets the controller and waits for its answer; a controller that never
// answers turns the unit to ERROR, and a stop meanwhile is noticed.
TEST_F(Lifecycle, ASilentControllerAfterAFailedAlignmentEndsInError) {
    // The controller falls silent only inside the aligner, so boot and preview still have one that
    // answers. The failure that follows starts the recovery.
    start_previewing([&](AlignmentContext& context) {
        controller->set_faults({.silent = true});
        fails_out_of_range()(context);
    });
    ASSERT_EQ(unit->handle_action_request(request("fp")), ACCEPTED);
    ASSERT_TRUE(reaches("ALIGN_FAILED"));
    ASSERT_TRUE(reaches("ERROR"));
    // The 0.5 s is the recovery_limit of 500 ms set in options().
    EXPECT_TRUE(log->contains(
        "ERROR|ALIGN_FAILED|Error: lv::tw::ControllerSilentError: The motion controller did not "
        "answer for 0.5 s after its reset"));
    EXPECT_TRUE(events.named("action_result").empty()) << "the failed alignment withdrew it";
    EXPECT_EQ(unit->handle_action_request(request("fp")).status_code, 409);
}

TEST_F(Lifecycle, AStopDuringTheRecoveryIsNoticed) {
    // The limit is raised from 500 ms to 60 s so that the recovery can't run out by itself during
    // the test, leaving stop() as the only thing that ends the wait.
    unit = std::make_shared<K58640>(SERIAL_NUMBER, hardware(), [&] {
        auto waiting = options(fails_out_of_range());
        waiting.recovery_limit = 60s;
        return waiting;
    }());
    unit->start(STEP_DELAY);
    unit->activate(events.emitter());
    ASSERT_TRUE(reaches("PREVIEW"));
    controller->set_faults({.silent = true});
    ASSERT_EQ(unit->handle_action_request(request("fp")), ACCEPTED);
    ASSERT_TRUE(reaches("ALIGN_FAILED"));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(unit->stop());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_EQ(unit->current_state().name, "SHUTDOWN");
}

// One way to spoil the hardware record, with the exact text of the exception it must cause.
struct BadHardware {
    const char* name;
    Json change;  // merged into a good record
    const char* message;
};

// GoogleTest prints the parameter with this when a case fails.
std::ostream& operator<<(std::ostream& out, const BadHardware& the) { return out << the.name; }

class Construction : public TarnwickUnitTest, public ::testing::WithParamInterface<BadHardware> {};

// Whatever fails, nothing stays open or running.
TEST_P(Construction, FailsWithoutItsDevicesAndLeavesNothingOpen) {
    Json record = hardware();
    // A merge patch removes a key whose value is null, replaces arrays whole and merges objects
    // key by key. NoExposure and NoPort thus lack their key, while PortGone changes only the path
    // of SIMARD0001.
    record.merge_patch(GetParam().change);
    // Counted after SetUp, so the threads of the simulators are in both numbers. The second count
    // isn't polled: a failed constructor must have ended its threads before it throws.
    const std::size_t threads = thread_count();
    try {
        K58640(SERIAL_NUMBER, record, options(aligns()));
        FAIL() << "built a unit";
    } catch (const std::exception& error) {
        EXPECT_STREQ(error.what(), GetParam().message);
    }
    EXPECT_EQ(thread_count(), threads);
    EXPECT_FALSE(camera->is_open());
    EXPECT_TRUE(port_is_free(controller->path()));
}

// The names become part of the test names, where GoogleTest accepts only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    K58640, Construction,
    ::testing::Values(
        BadHardware{
            "NoCamera", {{"cameras_sn", Json::array()}}, "Camera serial number must be provided."},
        BadHardware{"CameraNotOnTheBus",
                    {{"cameras_sn", Json::array({"SIMTW0404"})}},
                    "Camera SIMTW0404 is not connected"},
        BadHardware{"NoExposure",
                    {{"exposure", nullptr}},
                    "The hardware record must give the camera's exposure as a number"},
        BadHardware{"NoSerialDevice",
                    {{"serials_sn", Json::array()}},
                    "The hardware record's serials_sn must list the motion controller's serial "
                    "number"},
        BadHardware{"NoPort",
                    {{"port_map", nullptr}},
                    "The hardware record's port_map gives no port for SIMARD0001"},
        BadHardware{"PortGone",
                    {{"port_map", {{"SIMARD0001", "/dev/pts/no-such-port"}}}},
                    "cannot open serial port /dev/pts/no-such-port: No such file or directory"}),
    [](const auto& info) { return std::string(info.param.name); });

// The port is held by another: the camera, opened first, is closed again.
TEST_F(Lifecycle, AConstructionWhosePortIsTakenClosesTheCamera) {
    // Held until the test ends. Unlike in PortGone the path exists, and it is the exclusive open
    // that fails, after the camera has been opened.
    serial::SerialPort taken(controller->path());
    EXPECT_THROW(make_unit(), serial::SerialError);
    EXPECT_FALSE(camera->is_open());
}

}  // namespace
}  // namespace lv::tw::testing
