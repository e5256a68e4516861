// The start-up probe: how long the link tries a controller that does not answer.

#include <gtest/gtest.h>

#include <memory>

#include "scripted_controller.hpp"
#include "serial/errors.hpp"

namespace lv::tw {
namespace {

using namespace std::chrono_literals;
using testing::in_background;
using testing::ScriptedController;

// Constructing ArduinoCOM runs the probe, so this fixture holds only the controller end and opens
// no link; each test scripts the probe itself. LinkTest answers it before the test body starts.
class StartupProbe : public nvhw::testing::LogCaptureTest {
  protected:
    StartupProbe() : LogCaptureTest("ArduinoCOM") {}

    ScriptedController controller;
};

TEST_F(StartupProbe, SilentControllerIsProbedTenTimesAndTheLinkStillOpens) {
    auto opening = in_background(
        [&] { return std::make_unique<ArduinoCOM>(controller.path(), testing::fast_timings()); });
    // None of the ten packets gets a reply, so the constructor has to run through all its attempts
    // before get() below can return.
    for (int attempt = 0; attempt < 10; ++attempt) {
        EXPECT_EQ(controller.packet(), R"({"read":0.0})") << "attempt " << attempt;
    }
    const auto link = opening.get();
    // An eleventh probe would show up here as bytes.
    EXPECT_EQ(controller.written_within(100ms), "");
    // An attempt without a reply logs its BOOT line too, hence ten lines for ten silent probes.
    EXPECT_EQ(log->count("DEBUG||Arduino BOOT: "), 10u);
    EXPECT_EQ(log->count("DEBUG||No reset pulse: " + controller.path() + " has no modem lines"),
              1u);
}

TEST_F(StartupProbe, EndsAtTheFirstReply) {
    auto opening = in_background(
        [&] { return std::make_unique<ArduinoCOM>(controller.path(), testing::fast_timings()); });
    EXPECT_EQ(controller.packet(), R"({"read":0.0})");
    // The first probe was taken above and left unanswered, so this one is the second.
    controller.answer(R"({"read":0.0})", R"({"xp":-1.5,"yp":2})");
    const auto link = opening.get();
    EXPECT_EQ(controller.written_within(100ms), "");
    EXPECT_EQ(log->count(R"(DEBUG||Arduino BOOT: {"xp":-1.5,"yp":2})"), 1u);
    // One line for the silent first probe and one for the answered second.
    EXPECT_EQ(log->count("DEBUG||Arduino BOOT: "), 2u);
}

TEST_F(StartupProbe, PortAlreadyOpenFailsTheLink) {
    auto opening = in_background(
        [&] { return std::make_unique<ArduinoCOM>(controller.path(), testing::fast_timings()); });
    controller.answer(R"({"read":0.0})", "{}");
    // The first link must stay alive here, as it is what keeps the port occupied.
    const auto link = opening.get();
    EXPECT_THROW(ArduinoCOM(controller.path(), testing::fast_timings()), serial::SerialError);
}

}  // namespace
}  // namespace lv::tw
