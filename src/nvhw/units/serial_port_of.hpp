#pragma once
// Where a unit finds its serial device: the first serial number of its hardware record's
// `serials_sn`, looked up in the `port_map` the unit manager fills in.

#include <string>
#include <string_view>

#include "nvhw/units/json.hpp"

namespace nvhw {

// The port of the record's first serial device; `device` names it in the refusals
// (std::invalid_argument) of a record that lists none or maps it to no port.
std::string first_serial_port(const Json& hardware, std::string_view device);

}  // namespace nvhw
