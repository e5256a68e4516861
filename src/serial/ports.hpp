#pragma once
// The serial ports the machine offers, with the USB identity of each. Where they come
// from is replaceable, so tests and the simulated workstation can offer ports of their own.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace serial {

// One port. A field is empty when the port does not report it (a port that is not on
// USB has no manufacturer, serial number or ids).
struct PortInfo {
    std::string device;  // the operating system's name for the port, e.g. "/dev/ttyUSB0"
    std::optional<std::string> description;
    std::optional<std::string> manufacturer;
    std::optional<std::string> serial_number;
    std::optional<std::uint16_t> vendor_id;
    std::optional<std::uint16_t> product_id;

    bool operator==(const PortInfo&) const = default;
};

using PortSource = std::function<std::vector<PortInfo>()>;

// The ports of the current source, in the order it gives them. Throws SerialError when
// the system's ports cannot be listed.
std::vector<PortInfo> list_ports();

// The ports the operating system offers, as libserialport enumerates them.
std::vector<PortInfo> system_ports();

// Makes `source` the source of list_ports() for this object's lifetime; the previous
// source comes back on destruction. Nest them in last-in, first-out order.
class ScopedPortSource {
  public:
    explicit ScopedPortSource(PortSource source);
    ~ScopedPortSource();
    ScopedPortSource(const ScopedPortSource&) = delete;
    ScopedPortSource& operator=(const ScopedPortSource&) = delete;

  private:
    PortSource previous_;
};

}  // namespace serial
