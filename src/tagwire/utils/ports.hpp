#pragma once
// The maker's USB readers, and finding the Tagplate's serial port by its USB identity.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tagwire {

struct UsbDevice {
    std::uint16_t vendor_id;
    std::uint16_t product_id;
    std::string_view description;
};

// Keyed "NORVANE_TAGPLATE" and "NORVANE_TAGDECK"; only the Tagplate is looked for.
const std::map<std::string_view, UsbDevice>& devices();

// The first port (as serial::list_ports gives them) with the Tagplate's vendor and product
// id: a list of at most one device name. Throws serial::SerialError when ports cannot be listed.
std::vector<std::string> get_tagplate_ports();

}  // namespace tagwire
