#include "tagwire/utils/ports.hpp"

#include "serial/ports.hpp"
#include "tagwire/utils/logging.hpp"

namespace tagwire {

const std::map<std::string_view, UsbDevice>& devices() {
    static const std::map<std::string_view, UsbDevice> table{
        {"NORVANE_TAGPLATE",
         {0x0403, 0x6001, "Norvane Tagplate uses the FT232 Serial (UART) IC device"}},
        {"NORVANE_TAGDECK", {0x0525, 0xA4A7, "Norvane Tagdeck uses the CDC ACM mode"}},
    };
    return table;
}

std::vector<std::string> get_tagplate_ports() {
    static const auto logger = get_logger("utils.ports");
    const UsbDevice& tagplate = devices().at("NORVANE_TAGPLATE");
    for (const auto& port : serial::list_ports()) {
        if (!port.vendor_id || !port.product_id) {
            logger->debug("Could not get vid or pid from device: {}", port.device);
            continue;
        }
        if (*port.vendor_id == tagplate.vendor_id && *port.product_id == tagplate.product_id) {
            return {port.device};
        }
    }
    logger->debug("Could not find any tagplate device");
    return {};
}

}  // namespace tagwire
