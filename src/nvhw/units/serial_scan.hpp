#pragma once
// The serial devices of the instruments: motion controllers (Arduino) and tag readers (FTDI).

#include <array>
#include <map>
#include <string>
#include <string_view>

namespace nvhw {

// A port is reported only when its manufacturer text contains one of these (case-sensitive).
inline constexpr std::array<std::string_view, 2> SUPPORTED_SERIAL_MANUFACTURERS{"Arduino", "FTDI"};

// Serial number to port name.
using SerialDevices = std::map<std::string, std::string>;

// The platform identifier that the FTDI rule depends on: "linux", "win32" or "darwin".
std::string_view current_platform();

// FTDI bridges report their serial number without the final "A" on Linux; the system uses the
// form with it. On Linux ("linux..." platforms) a serial number that does not end in "A" gets
// one; elsewhere it is returned unchanged.
std::string sanitize_ftdi_serial_number(std::string serial_number,
                                        std::string_view platform = current_platform());

// The ports of the serial layer's current source (serial::list_ports) that have a serial
// number and a supported manufacturer, each logged on "nvhw.serials"; FTDI serial numbers
// sanitized. A later port with the same serial number replaces an earlier one. Throws
// serial::SerialError when the ports cannot be listed.
SerialDevices scan_serial_devices();

}  // namespace nvhw
