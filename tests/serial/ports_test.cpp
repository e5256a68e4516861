#include "serial/ports.hpp"

#include <gtest/gtest.h>

namespace serial {
namespace {

const PortInfo arduino{"/dev/ttyACM0",         "Arduino Uno", "Arduino (www.arduino.cc)",
                       "95032303537351F0B1A1", 0x2341,        0x0043};
const PortInfo tag_reader{"/dev/ttyUSB0", "FT232R USB UART", "FTDI", "A10K4Z7T", 0x0403, 0x6001};
const PortInfo plain_adapter{"/dev/ttyS0", "ttyS0",      std::nullopt,
                             std::nullopt, std::nullopt, std::nullopt};

TEST(PortSource, ReplacementOffersItsPortsAndRestoresThePreviousOnes) {
    {
        ScopedPortSource outer([] { return std::vector{arduino, plain_adapter}; });
        EXPECT_EQ(list_ports(), (std::vector{arduino, plain_adapter}));
        {
            ScopedPortSource inner([] { return std::vector{tag_reader}; });
            EXPECT_EQ(list_ports(), std::vector{tag_reader});
        }
        EXPECT_EQ(list_ports(), (std::vector{arduino, plain_adapter}));
    }
    EXPECT_EQ(list_ports(), system_ports());
}

// Pseudo-terminals and the machine's on-board ports carry no USB identity.
TEST(SystemPorts, ReportUsbIdentityOnlyForUsbPorts) {
    for (const PortInfo& port : system_ports()) {
        EXPECT_FALSE(port.device.empty());
        EXPECT_EQ(port.vendor_id.has_value(), port.product_id.has_value()) << port.device;
    }
}

}  // namespace
}  // namespace serial
