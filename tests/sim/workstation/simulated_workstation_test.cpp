#include "sim/workstation/simulated_workstation.hpp"

#include <gtest/gtest.h>

#include "gx/backend.hpp"
#include "serial/ports.hpp"
#include "serial/serial_port.hpp"

namespace sim::workstation {
namespace {

using namespace std::chrono_literals;

Description two_units() {
    return parse_description(nlohmann::json::parse(R"({"units": [
        {"serial_number": "K58640-0001", "exposure": 20000,
         "cameras": [{"serial_number": "SIMTW0001", "sensor": {"width": 640, "height": 480}}],
         "serial_devices": [{"serial_number": "SIMARD0001", "manufacturer": "Arduino LLC",
                             "vendor_id": 9025, "product_id": 67}]},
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
    const auto before = serial::list_ports();
    {
        SimulatedWorkstation workstation(two_units());
        const auto ports = serial::list_ports();
        ASSERT_EQ(ports.size(), 2u);
        EXPECT_EQ(ports[0].serial_number, "SIMARD0001");
        EXPECT_EQ(ports[0].manufacturer, "Arduino LLC");
        EXPECT_EQ(ports[0].vendor_id, 9025);
        EXPECT_EQ(ports[0].product_id, 67);
        EXPECT_EQ(ports[1].serial_number, "SIMTAG01A");
        EXPECT_EQ(ports[1].description, "Pad");

        auto& link = *workstation.serial_devices()[0].link;
        serial::SerialPort port(ports[0].device);
        port.write("ping\n");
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
    EXPECT_EQ(listed()->device, device.pad->path());
}

}  // namespace
}  // namespace sim::workstation
