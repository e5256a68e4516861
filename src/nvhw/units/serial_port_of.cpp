#include "nvhw/units/serial_port_of.hpp"

#include <stdexcept>

namespace nvhw {

std::string first_serial_port(const Json& hardware, std::string_view device) {
    const auto devices = hardware.find("serials_sn");
    if (devices == hardware.end() || !devices->is_array() || devices->empty() ||
        !devices->front().is_string())
        throw std::invalid_argument("The hardware record's serials_sn must list the " +
                                    std::string(device) + "'s serial number");
    const auto& device_sn = devices->front().get_ref<const std::string&>();
    const auto port_map = hardware.find("port_map");
    if (port_map != hardware.end() && port_map->is_object()) {
        const auto port = port_map->find(device_sn);
        if (port != port_map->end() && port->is_string()) return port->get<std::string>();
    }
    throw std::invalid_argument("The hardware record's port_map gives no port for " + device_sn);
}

}  // namespace nvhw
