#pragma once
// Which board addresses the relay accepts from its users.

#include <string_view>

namespace rfid::tagdeck {

// A dotted IPv4 address or a host name of letters, digits, dots and hyphens, at most 253
// characters: nothing that could change the port or path of the board's URL.
bool is_valid_target_address(std::string_view address);

}  // namespace rfid::tagdeck
