#pragma once
// Packaged versus unpackaged builds.
//
// The packaged build is a folder holding the executable with its data (templates/,
// static/, chromium/) and a marker file named PACKAGED_MARKER beside the executable.
// A build from source has no marker and serves its data from the source tree.

#include <filesystem>
#include <string_view>

namespace app {

inline constexpr std::string_view PACKAGED_MARKER = "lv-service.packaged";

std::filesystem::path executable_folder();
bool is_packaged();
// Packaged: the executable's folder; unpackaged: the source tree the build came from.
std::filesystem::path data_folder();

}  // namespace app
