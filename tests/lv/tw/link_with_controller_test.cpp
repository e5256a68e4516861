// The link driving the simulated motion controller over a pseudo-terminal: every command the
// instrument sends, the streams it waits on, and the faults of broken firmware.

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <memory>
#include <set>
#include <thread>

#include "../../support/eventually.hpp"
#include "lv/tw/arduino_com.hpp"
#include "lv/tw/tw_ctrl_exception.hpp"
#include "scripted_controller.hpp"
#include "sim/motion_controller.hpp"

namespace lv::tw {
namespace {

using namespace std::chrono_literals;

// Drives a real ArduinoCOM against a simulated motion controller, so commands, replies and
// position streams pass through both ends. The fixture builds a camera, a controller and a link
// for each test, and the link opens the path the controller offers. The tests then command a
// motion, a scan or a query and check the returned samples or fields, in places also the state the
// simulation ended in. Failures are provoked on the simulator's side or by a cancel, and are read
// back as error codes through code_of.
std::vector<int> indices(const std::vector<PositionSample>& samples) {
    std::vector<int> found;
    for (const auto& sample : samples) found.push_back(sample.index);
    return found;
}

// 0, 1, ..., n - 1: no sample lost or doubled.
void expect_counted_from_zero(const std::vector<PositionSample>& samples) {
    // A failed ASSERT leaves this helper only, not the calling test. It is needed here because
    // back() on an empty vector is undefined.
    ASSERT_FALSE(samples.empty());
    for (std::size_t i = 0; i < samples.size(); ++i) EXPECT_EQ(samples[i].index, int(i));
    EXPECT_EQ(samples.back().moving, 0);
}

// Gives the code of the TWCtrlException that the call throws. If nothing is thrown, the test is
// marked failed and UNKNOWN is returned, so the caller's comparison with a specific code fails as
// well. Exceptions of other types pass through.
ErrorCode code_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const TWCtrlException& error) {
        return error.code();
    }
    ADD_FAILURE() << "no TWCtrlException";
    return ErrorCode::UNKNOWN;
}

class LinkWithController : public ::testing::Test {
  protected:
    // Members are initialised in the order of their declaration, not of this list: the controller
    // needs the camera, and the link needs the controller's path. Destruction runs backwards, so
    // the link goes before the controller it talks to.
    LinkWithController()
        : camera(std::make_shared<sim::SimulatedCamera>(sim::CameraConfig{.serial_number = "TW"})),
          controller({.speed_scale = 5}, camera),
          link(controller.path(), testing::fast_timings()) {}

    sim::StoneScene scene() const { return camera->scene()->get(); }

    std::shared_ptr<sim::SimulatedCamera> camera;
    sim::MotionController controller;
    ArduinoCOM link;
};

TEST_F(LinkWithController, TheProbeIsAnsweredAtOnceAndEachAxisReachesItsTarget) {
    // Read before any command is given, so the one packet comes from constructing the link.
    EXPECT_EQ(controller.state().packets_read, 1u) << "one probe";

    const auto camera_stream = link.move_camera(22.5);
    ASSERT_EQ(camera_stream.size(), 1u);
    expect_counted_from_zero(camera_stream.at(CAMERA_MOTOR));
    EXPECT_DOUBLE_EQ(camera_stream.at(CAMERA_MOTOR).back().position, 22.5);
    EXPECT_DOUBLE_EQ(scene().focus, 22.5);

    // Only x is commanded, yet the wait needs both gimbal motors to report their end.
    const auto gimbal = link.move_gimbal(3.0, std::nullopt);
    expect_counted_from_zero(gimbal.at(GIMBAL_X_MOTOR));
    EXPECT_EQ(indices(gimbal.at(GIMBAL_X_MOTOR)), indices(gimbal.at(GIMBAL_Y_MOTOR)));
    EXPECT_DOUBLE_EQ(gimbal.at(GIMBAL_X_MOTOR).back().position, 3.0);
    EXPECT_DOUBLE_EQ(gimbal.at(GIMBAL_Y_MOTOR).back().position, 0.0);
    EXPECT_EQ(scene().tilt, cv::Point2d(3.0, 0.0));

    const auto position = link.send_packet({{"read", 0}});
    ASSERT_TRUE(position);
    EXPECT_EQ((*position)["xp"], 3.0);
    EXPECT_EQ((*position)["yp"], 0.0);
    EXPECT_FALSE(link.check_button_pressed());
}

TEST_F(LinkWithController, AMatrixScanStreamsBothGimbalMotorsUnderOneIndexOverItsRanges) {
    const auto& gains = MOTORS_CONFIG.at("K58640");
    PacketFields parameters = gains.fields();
    parameters.insert(parameters.end(), {{"xs", 35},
                                         {"ys", 18},
                                         {"m_start_x", -6},
                                         {"m_end_x", 6},
                                         {"m_start_y", -2},
                                         {"m_end_y", 2},
                                         {"m_step_y", 1}});
    ASSERT_TRUE(link.send_packet(parameters));
    ASSERT_TRUE(link.send_packet());  // the full status query, as before every scan
    // With false the call does not wait for a reply; what the controller sends next is the stream,
    // left for the read below. The speeds and ranges went out earlier because m_scan carries none
    // itself.
    link.send_packet({{"m_scan", 1}}, false);
    const auto scan = link.read_position_stream({GIMBAL_X_MOTOR, GIMBAL_Y_MOTOR});

    const auto& x = scan.at(GIMBAL_X_MOTOR);
    const auto& y = scan.at(GIMBAL_Y_MOTOR);
    expect_counted_from_zero(x);
    EXPECT_EQ(indices(x), indices(y));
    std::set<double> rows;
    for (std::size_t i = 0; i < x.size(); ++i) {
        EXPECT_GE(x[i].position, -6.0);
        EXPECT_LE(x[i].position, 6.0);
        // Samples at either end of x are left out, since y may be between two rows there: one at x
        // = 6 and y = -1.5 would add a sixth row to the set.
        if (std::abs(std::abs(x[i].position) - 6.0) > 1e-9) rows.insert(y[i].position);
    }
    // Five passes of x, one on each y step, and nothing in between but the steps.
    EXPECT_EQ(rows, (std::set<double>{-2, -1, 0, 1, 2}));
    EXPECT_DOUBLE_EQ(y.back().position, 2.0);
}

TEST_F(LinkWithController, TheCameraSpeedSetIsTheOneReported) {
    ASSERT_TRUE(link.send_packet({{"zs", 25}}));
    const auto speed = link.send_packet({{"read", 1}});
    ASSERT_TRUE(speed);
    EXPECT_EQ((*speed)["zs"], 25.0);
}

TEST_F(LinkWithController, APressedButtonFailsEveryExchangeUntilCleared) {
    controller.press_button();
    EXPECT_EQ(code_of([&] { link.check_button_pressed(); }), ErrorCode::BUTTON_PRESSED);
    EXPECT_EQ(code_of([&] { link.move_camera(21); }), ErrorCode::BUTTON_PRESSED);
    // This exchange must itself get through while the button still counts as pressed, or the state
    // could not be cleared over the link.
    link.send_packet({{"bon", 0}});
    EXPECT_FALSE(link.check_button_pressed());
}

TEST_F(LinkWithController, GarbageBetweenSamplesIsSkipped) {
    controller.set_faults({.garbage = true});
    const auto stream = link.move_camera(24);
    expect_counted_from_zero(stream.at(CAMERA_MOTOR));
    EXPECT_DOUBLE_EQ(stream.at(CAMERA_MOTOR).back().position, 24.0);
}

TEST_F(LinkWithController, AStalledAxisEndsTheWaitAtItsBoundAndTheLinkGoesOn) {
    controller.set_faults({.stalled_axis = sim::motion::Axis::z});
    EXPECT_EQ(code_of([&] { link.move_camera(30); }), ErrorCode::TIMEOUT);
    EXPECT_FALSE(controller.state().axes.z.moving) << "the stream was acknowledged";
    // The same link and controller are used again, so a stream left unread after the timeout would
    // spoil this move.
    controller.set_faults({});
    EXPECT_DOUBLE_EQ(link.move_camera(21).at(CAMERA_MOTOR).back().position, 21.0);
}

TEST_F(LinkWithController, ACancelFromAnotherThreadEndsAWaitUnderWay) {
    auto moving =
        std::async(std::launch::async, [&] { return code_of([&] { link.move_camera(35); }); });
    // Cancelling before the axis moves could hit the link before its wait has begun, which is a
    // different case from ending a wait under way.
    ASSERT_TRUE(support::eventually([&] { return controller.state().axes.z.moving; }));
    link.cancel_request();
    EXPECT_EQ(moving.get(), ErrorCode::CANCELLED);
}

}  // namespace
}  // namespace lv::tw
