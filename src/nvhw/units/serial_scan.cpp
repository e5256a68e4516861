#include "nvhw/units/serial_scan.hpp"

#include <algorithm>

#include "nvhw/logging.hpp"
#include "serial/ports.hpp"

namespace nvhw {
namespace {

bool is_supported(std::string_view manufacturer) {
    return std::ranges::any_of(SUPPORTED_SERIAL_MANUFACTURERS, [&](std::string_view supported) {
        return manufacturer.find(supported) != std::string_view::npos;
    });
}

}  // namespace

std::string_view current_platform() {
#if defined(_WIN32)
    return "win32";
#elif defined(__APPLE__)
    return "darwin";
#else
    return "linux";
#endif
}

std::string sanitize_ftdi_serial_number(std::string serial_number, std::string_view platform) {
    if (platform.starts_with("linux") && !serial_number.ends_with('A')) serial_number += 'A';
    return serial_number;
}

SerialDevices scan_serial_devices() {
    const auto logger = get_logger("serials");
    SerialDevices devices;
    for (const auto& port : serial::list_ports()) {
        const std::string serial_number = port.serial_number.value_or("");
        const std::string manufacturer = port.manufacturer.value_or("");
        if (serial_number.empty() || manufacturer.empty() || !is_supported(manufacturer)) continue;
        logger->info("Found serial device: {} ({})", port.device, manufacturer);
        const bool is_ftdi = manufacturer.find("FTDI") != std::string::npos;
        devices.insert_or_assign(
            is_ftdi ? sanitize_ftdi_serial_number(serial_number) : serial_number, port.device);
    }
    return devices;
}

}  // namespace nvhw
