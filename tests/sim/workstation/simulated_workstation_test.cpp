/*
 * Builds a SimulatedWorkstation from a JSON description and then looks at it from outside, through
 * the camera SDK's device list, the serial port list, the serial scan and the backend lookup.
 * Those are free functions that take no workstation, so the object has to be constructed first and
 * stay alive while they are used. Serial devices turn into a bare link, a pad or a motion
 * controller according to their USB ids, and the tests talk to them through the ports they appear
 * on. The motion controller is also tied to the unit's camera, whose scene reflects the
 * controller's axes.
 */
#include "sim/workstation/simulated_workstation.hpp"

#include <gtest/gtest.h>

#include "gx/backend.hpp"
#include "nvhw/units/backend_lookup.hpp"
#include "nvhw/units/serial_scan.hpp"
#include "serial/ports.hpp"
#include "serial/serial_port.hpp"

namespace sim::workstation {
namespace {

using namespace std::chrono_literals;

// Neither serial device here gets special treatment: product 66 is one off the Uno's 67, and the
// second device gives no USB ids. Both therefore stay bare links, which the port test relies on.
Description two_units() {
    return parse_description(nlohmann::json::parse(R"({"units": [
        {"serial_number": "K58640-0001", "exposure": 20000,
         "cameras": [{"serial_number": "SIMTW0001", "sensor": {"width": 640, "height": 480}}],
         "serial_devices": [{"serial_number": "SIMARD0001", "manufacturer": "Arduino LLC",
                             "vendor_id": 9025, "product_id": 66}]},
        {"serial_number": "KTRv1-0001",
         "serial_devices": [{"serial_number": "SIMTAG01A", "manufacturer": "FTDI", "description": "Pad"}]}
    ]})"));
}

TEST(SimulatedWorkstation, PutsTheDescribedCamerasOnTheBus) {
    SimulatedWorkstation workstation(two_units());
    const auto listed = gx::load_sdk()->update_all_device_list();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].sn, "SIMTW0001");
    const auto camera = workstation.camera_list().at(0);
    EXPECT_EQ(camera->config().sensor, cv::Size(640, 480));
    // At the unit's base exposure the scene keeps its designed grey levels.
    EXPECT_EQ(camera->scene()->get().reference_exposure, 20000);
}

TEST(SimulatedWorkstation, SerialDevicesAreTheOnlyPortsAndAnswerOnTheirLinks) {
    // Taken before the workstation exists, to be compared after the inner scope has destroyed it:
    // the port list must then be back to what it was.
    const auto before = serial::list_ports();
    {
        SimulatedWorkstation workstation(two_units());
        const auto ports = serial::list_ports();
        // Exactly two ports are expected whatever the list held before, so the described devices
        // replace the earlier ports instead of joining them.
        ASSERT_EQ(ports.size(), 2u);
        EXPECT_EQ(ports[0].serial_number, "SIMARD0001");
        EXPECT_EQ(ports[0].manufacturer, "Arduino LLC");
        EXPECT_EQ(ports[0].vendor_id, 9025);
        EXPECT_EQ(ports[0].product_id, 66);  // not an Uno: a bare link
        EXPECT_EQ(ports[1].serial_number, "SIMTAG01A");
        EXPECT_EQ(ports[1].description, "Pad");

        // This reference points into the workstation, so it must not be used past the inner scope.
        // The port below is declared later and is therefore closed before the workstation goes
        // away.
        auto& link = *workstation.serial_devices()[0].link;
        serial::SerialPort port(ports[0].device);
        port.write("ping\n");
        // "ping\n" is five bytes long, which is the count asked for.
        EXPECT_EQ(link.receive(5), "ping\n");
        link.send("pong\n");
        EXPECT_EQ(port.read_some(1s), "pong\n");
    }
    EXPECT_EQ(serial::list_ports(), before);
}

TEST(SimulatedWorkstation, TheTagplatesIdentityMakesAPadWhosePortTheScanFollows) {
    SimulatedWorkstation workstation(parse_description(nlohmann::json::parse(R"({"units": [
        {"serial_number": "KTRv1-0001",
         "serial_devices": [{"serial_number": "SIMTAG01A", "manufacturer": "FTDI",
                             "vendor_id": 1027, "product_id": 24577}]}
    ]})")));
    const auto& device = workstation.serial_devices().at(0);
    ASSERT_TRUE(device.pad);
    EXPECT_FALSE(device.link);
    // Lists the ports anew on each call, so it can follow an unplug and a replug. It gives an
    // empty optional unless exactly one port is present, which is why ASSERT_TRUE comes before
    // each group of dereferences.
    const auto listed = [] {
        const auto ports = serial::list_ports();
        return ports.size() == 1 ? std::optional(ports[0]) : std::nullopt;
    };
    ASSERT_TRUE(listed());
    EXPECT_EQ(listed()->device, device.pad->path());
    EXPECT_EQ(listed()->serial_number, "SIMTAG01A");
    EXPECT_EQ(listed()->vendor_id, TAGPLATE_VENDOR_ID);
    EXPECT_EQ(listed()->product_id, TAGPLATE_PRODUCT_ID);

    device.pad->unplug();
    EXPECT_TRUE(serial::list_ports().empty());
    device.pad->replug();
    ASSERT_TRUE(listed());
    // The path is asked of the pad again instead of being compared with an earlier one, so a
    // replug may give the device a different path.
    EXPECT_EQ(listed()->device, device.pad->path());
}

// What the controller on `path` answers to one packet.
std::string answer_to(const std::string& path, std::string_view packet) {
    serial::SerialPort port(path);
    port.write(packet);
    std::string reply;
    // A reply can arrive in pieces, so they are collected until the first closing brace, which is
    // enough for the flat objects expected here. After 50 reads of 40 ms, about 2 s if each waits
    // its full time, whatever has arrived is returned and the caller's comparison fails.
    for (int wait = 0; wait < 50 && reply.find('}') == std::string::npos; ++wait)
        reply += port.read_some(40ms);
    return reply;
}

// The json delimiter is needed because the manufacturer text contains a parenthesis followed by a
// quote, which would end a plain raw string. The %s marks the place inside the unit, right after
// its serial devices, where more fields can be inserted.
const char* const TARNWICK = R"json({"units": [
    {"serial_number": "K58640-0001", "exposure": 20000,
     "cameras": [{"serial_number": "SIMTW0001", "sensor": {"width": 640, "height": 480}}],
     "serial_devices": [{"serial_number": "SIMARD0001", "manufacturer": "Arduino (www.arduino.cc)",
                         "vendor_id": 9025, "product_id": 67}]%s}
]})json";

Description tarnwick(const std::string& motion_controller = "") {
    std::string text = TARNWICK;
    // The inserted text must begin with a comma, since it follows the closing bracket of
    // serial_devices. With the empty default the marker is simply removed and the JSON stays
    // valid.
    text.replace(text.find("%s"), 2, motion_controller);
    return parse_description(nlohmann::json::parse(text));
}

TEST(SimulatedWorkstation, TheArduinosIdentityMakesAMotionControllerOnTheUnitsCamera) {
    SimulatedWorkstation workstation(tarnwick());
    const auto& device = workstation.serial_devices().at(0);
    // Product 67 instead of 66 makes this device a motion controller, and it then has no link.
    ASSERT_TRUE(device.controller);
    EXPECT_FALSE(device.link);
    EXPECT_EQ(device.controller->camera(), workstation.camera_list().at(0));

    // The serial scan lists it as the service's scan does, and the stand-in backend forms the
    // Tarnwick unit of it and its camera.
    const auto scanned = nvhw::scan_serial_devices();
    ASSERT_TRUE(scanned.contains("SIMARD0001"));
    const auto path = scanned.at("SIMARD0001");
    EXPECT_EQ(path, device.controller->path());
    const auto units = nvhw::fetch_unit_models_from_backend(
        "token", workstation.backend().base_url(), {"SIMTW0001"}, {"SIMARD0001"});
    ASSERT_EQ(units.size(), 1u);
    EXPECT_EQ(units[0]["serial_number"], "K58640-0001");
    EXPECT_EQ(units[0]["hardware"]["serials_sn"], nvhw::Json::array({"SIMARD0001"}));

    EXPECT_EQ(answer_to(path, R"({"read":0.0})"), R"({"xp":0.0,"yp":0.0,"bon":false})");
    // The camera looks at the controller's axes, the table aligned away from them.
    const auto scene = workstation.camera_list()[0]->scene()->get();
    // No motion_controller section was given, so these are the defaults: the tilt is the starting
    // x and y, the focus is the starting z of 20, and the aligned position is (6.5, -4, 21.5).
    EXPECT_EQ(scene.tilt, cv::Point2d(0, 0));
    EXPECT_EQ(scene.focus, 20.0);
    EXPECT_EQ(scene.aligned_tilt, cv::Point2d(6.5, -4));
    EXPECT_EQ(scene.best_focus, 21.5);

    device.controller->unplug();
    EXPECT_FALSE(nvhw::scan_serial_devices().contains("SIMARD0001"));
    device.controller->replug();
    EXPECT_EQ(nvhw::scan_serial_devices().at("SIMARD0001"), device.controller->path());
}

TEST(SimulatedWorkstation, TheDescriptionSetsTheControllerAndWhereTheTableIsAligned) {
    SimulatedWorkstation workstation(tarnwick(R"(, "motion_controller": {
        "speed_scale": 4, "sample_period_ms": 10, "start": {"x": -3, "z": 15},
        "aligned_at": {"x": 2, "y": 1.5, "z": 25}})"));
    // The start gives no y, so the reply below reports yp as 0.0 next to xp -3.0. The reply
    // carries no z, which is why the starting 15 is checked through the scene's focus instead.
    const auto& controller = *workstation.serial_devices().at(0).controller;
    EXPECT_EQ(controller.settings().speed_scale, 4);
    EXPECT_EQ(controller.settings().sample_period, 10ms);
    EXPECT_EQ(answer_to(controller.path(), R"({"read":0.0})"),
              R"({"xp":-3.0,"yp":0.0,"bon":false})");
    const auto scene = workstation.camera_list()[0]->scene()->get();
    EXPECT_EQ(scene.focus, 15.0);
    EXPECT_EQ(scene.aligned_tilt, cv::Point2d(2, 1.5));
    EXPECT_EQ(scene.best_focus, 25.0);
}

}  // namespace
}  // namespace sim::workstation
