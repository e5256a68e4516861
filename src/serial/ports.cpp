/*
 * Turns libserialport's port list into PortInfo values, behind a replaceable source shared by the
 * whole process. list_ports() calls the source in force, which is system_ports() until a
 * ScopedPortSource swaps in another; its destructor puts the previous one back. One mutex guards
 * the shared source and is held just long enough to copy or swap it.
 */
#include "serial/ports.hpp"

#include <libserialport.h>

#include <memory>
#include <mutex>
#include <utility>

#include "serial/errors.hpp"

namespace serial {
namespace {

std::mutex source_mutex;
PortSource current_source = system_ports;

std::optional<std::string> text(const char* value) {
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

// libserialport reports the operating system's error code when a call fails.
[[noreturn]] void throw_enumeration_error(sp_return result) {
    // SP_ERR_FAIL alone has a system error code behind it; other failures, such as running out of
    // memory, are reported as EIO.
    std::error_code code(result == SP_ERR_FAIL ? sp_last_error_code() : EIO,
                         std::generic_category());
    throw SerialError(code, "cannot list serial ports");
}

PortInfo describe(const sp_port* port) {
    PortInfo info;
    info.device = sp_get_port_name(port);
    info.description = text(sp_get_port_description(port));
    if (sp_get_port_transport(port) != SP_TRANSPORT_USB) return info;
    info.manufacturer = text(sp_get_port_usb_manufacturer(port));
    info.serial_number = text(sp_get_port_usb_serial(port));
    int vendor_id = 0;
    int product_id = 0;
    if (sp_get_port_usb_vid_pid(port, &vendor_id, &product_id) == SP_OK) {
        info.vendor_id = static_cast<std::uint16_t>(vendor_id);
        info.product_id = static_cast<std::uint16_t>(product_id);
    }
    return info;
}

}  // namespace

std::vector<PortInfo> list_ports() {
    PortSource source;
    {
        std::lock_guard lock(source_mutex);
        source = current_source;
    }
    // The copy is called with the mutex released, so a slow source holds up nobody and a source
    // may itself call list_ports() without deadlock.
    return source();
}

std::vector<PortInfo> system_ports() {
    sp_port** raw = nullptr;
    if (const sp_return result = sp_list_ports(&raw); result != SP_OK) {
        throw_enumeration_error(result);
    }
    // Frees the list on return and also when describe() or push_back throws.
    const std::unique_ptr<sp_port*, decltype(&sp_free_port_list)> list(raw, sp_free_port_list);
    std::vector<PortInfo> ports;
    for (sp_port** port = list.get(); *port != nullptr; ++port) {
        ports.push_back(describe(*port));
    }
    return ports;
}

ScopedPortSource::ScopedPortSource(PortSource source) {
    std::lock_guard lock(source_mutex);
    previous_ = std::exchange(current_source, std::move(source));
}

ScopedPortSource::~ScopedPortSource() {
    std::lock_guard lock(source_mutex);
    current_source = std::move(previous_);
}

}  // namespace serial
