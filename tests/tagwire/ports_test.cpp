#include "tagwire/utils/ports.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "log_capture.hpp"
#include "serial/ports.hpp"
#include "tagwire/utils/logging.hpp"
#include "tagwire/version.hpp"

namespace tagwire {
namespace {

serial::PortInfo usb_port(std::string device, std::uint16_t vendor, std::uint16_t product) {
    serial::PortInfo port;
    port.device = std::move(device);
    port.vendor_id = vendor;
    port.product_id = product;
    return port;
}

TEST(Ports, FirstTagplateIsTakenAndPortsWithoutIdentityAreNamed) {
    testing::LogCapture log("utils.ports");
    serial::ScopedPortSource source([] {
        return std::vector<serial::PortInfo>{serial::PortInfo{"/dev/ttyS0", {}, {}, {}, {}, {}},
                                             usb_port("/dev/ttyACM0", 0x0525, 0xA4A7),
                                             usb_port("/dev/ttyUSB1", 0x0403, 0x6001),
                                             usb_port("/dev/ttyUSB2", 0x0403, 0x6001)};
    });
    EXPECT_EQ(get_tagplate_ports(), std::vector<std::string>{"/dev/ttyUSB1"});
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"DEBUG Could not get vid or pid from device: /dev/ttyS0"});
}

TEST(Ports, NoTagplateGivesNothing) {
    testing::LogCapture log("utils.ports");
    serial::ScopedPortSource source(
        [] { return std::vector<serial::PortInfo>{usb_port("/dev/ttyUSB0", 0x0403, 0x6015)}; });
    EXPECT_TRUE(get_tagplate_ports().empty());
    EXPECT_EQ(log.count("DEBUG Could not find any tagplate device"), 1u);
}

class ListHandler : public nvhw::LogHandler {
  public:
    std::vector<std::string> lines;

  private:
    void emit(const std::string& text) override { lines.push_back(text); }
};

TEST(Logging, DriverTreeHasOneHandlerItsLayoutAndItsOwnLevel) {
    const auto handler = std::make_shared<ListHandler>();
    setup_logging();
    setup_logging(nvhw::Level::WARNING, std::nullopt, handler);
    const auto root = nvhw::logger_named(ROOT_LOGGER_NAME);
    EXPECT_EQ(root->handlers().size(), 1u);
    EXPECT_FALSE(root->propagate());

    get_logger("core.device")->info("hidden");
    get_logger("core.device")->warning("RFID device {}", VERSION);
    ASSERT_EQ(handler->lines.size(), 1u);
    EXPECT_TRUE(
        handler->lines[0].ends_with(" - WARNING - tagwire.core.device - RFID device 0.5.8\n"))
        << handler->lines[0];
    setup_logging();  // back to standard output at INFO for the other tests
    EXPECT_EQ(root->level(), nvhw::Level::INFO);
}

}  // namespace
}  // namespace tagwire
