#include "rfid/tagdeck/target_address.hpp"

#include <algorithm>
#include <cctype>

namespace rfid::tagdeck {

bool is_valid_target_address(std::string_view address) {
    if (address.empty() || address.size() > 253) return false;
    // Every dotted IPv4 address is such a name too; a name's labels are never empty.
    if (address.front() == '.' || address.back() == '.' ||
        address.find("..") != std::string_view::npos) {
        return false;
    }
    return std::all_of(address.begin(), address.end(),
                       [](unsigned char c) { return std::isalnum(c) || c == '.' || c == '-'; });
}

}  // namespace rfid::tagdeck
