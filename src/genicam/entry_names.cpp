#include "genicam/entry_names.hpp"

#include <algorithm>
#include <cctype>

namespace genicam {

std::string caller_entry_name(const std::string& camera_entry) {
    std::string name = camera_entry;
    std::ranges::transform(name, name.begin(),
                           [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return name;
}

std::optional<std::string> camera_entry_name(const std::string& caller_entry,
                                             const std::vector<std::string>& camera_entries) {
    const std::string wanted = caller_entry_name(caller_entry);
    for (const auto& entry : camera_entries)
        if (caller_entry_name(entry) == wanted) return entry;
    return std::nullopt;
}

}  // namespace genicam
