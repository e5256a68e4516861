// Which serial ports the hardware scan reports, and under which serial number.

#include "nvhw/units/serial_scan.hpp"

#include <gtest/gtest.h>

#include "log_capture.hpp"
#include "serial/ports.hpp"

namespace nvhw::testing {
namespace {

struct FtdiCase {
    const char* platform;
    const char* reported;
    const char* used;
};

TEST(FtdiSerialNumber, GetsItsFinalAOnLinuxOnly) {
    const FtdiCase cases[] = {
        {"linux", "A10K4Z7T", "A10K4Z7TA"}, {"linux", "A10K4Z7A", "A10K4Z7A"},
        {"linux2", "FT1", "FT1A"},          {"linux", "", "A"},
        {"win32", "A10K4Z7T", "A10K4Z7T"},  {"darwin", "A10K4Z7T", "A10K4Z7T"},
    };
    for (const auto& [platform, reported, used] : cases) {
        EXPECT_EQ(sanitize_ftdi_serial_number(reported, platform), used)
            << platform << " " << reported;
    }
    EXPECT_EQ(current_platform(), "linux");
}

serial::PortInfo port(const char* device, std::optional<std::string> manufacturer,
                      std::optional<std::string> serial_number) {
    return {device, std::nullopt, std::move(manufacturer), std::move(serial_number),
            0x0403, 0x6001};
}

class SerialScan : public LogCaptureTest {
  protected:
    SerialScan() : LogCaptureTest("serials") {}
};

TEST_F(SerialScan, ReportsPortsOfSupportedManufacturersBySerialNumber) {
    const serial::ScopedPortSource ports([] {
        return std::vector{
            port("/dev/ttyACM0", "Arduino (www.arduino.cc)", "9503230353735"),
            port("/dev/ttyUSB0", "FTDI", "A10K4Z7T"),
            port("/dev/ttyUSB1", "ftdi", "B20"),                   // the match is case-sensitive
            port("/dev/ttyUSB2", "Prolific", "C30"),               // not a supported maker
            port("/dev/ttyUSB3", "FTDI", std::nullopt),            // no serial number
            port("/dev/ttyUSB4", "FTDI", ""),                      // an empty one
            port("/dev/ttyUSB5", std::nullopt, "D40"),             // no manufacturer
            port("/dev/ttyACM1", "Arduino LLC", "9503230353735"),  // the later port wins
        };
    });
    EXPECT_EQ(scan_serial_devices(),
              (SerialDevices{{"9503230353735", "/dev/ttyACM1"}, {"A10K4Z7TA", "/dev/ttyUSB0"}}));
    EXPECT_EQ(log->lines(),
              (std::vector<std::string>{
                  "INFO||Found serial device: /dev/ttyACM0 (Arduino (www.arduino.cc))",
                  "INFO||Found serial device: /dev/ttyUSB0 (FTDI)",
                  "INFO||Found serial device: /dev/ttyACM1 (Arduino LLC)"}));
}

}  // namespace
}  // namespace nvhw::testing
