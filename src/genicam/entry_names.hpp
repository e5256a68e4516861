#pragma once

#include <optional>
#include <string>
#include <vector>

// Enumeration entries as the camera SDK's callers name them (see gx/entries.hpp): the
// camera's own entry names in capitals, so "SOFTWARE" is a GenICam camera's "Software".
namespace genicam {

std::string caller_entry_name(const std::string& camera_entry);

// The camera's entry that `caller_entry` names, if it offers one.
std::optional<std::string> camera_entry_name(const std::string& caller_entry,
                                             const std::vector<std::string>& camera_entries);

}  // namespace genicam
