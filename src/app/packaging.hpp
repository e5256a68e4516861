#pragma once
// How the program was put where it runs from, which says where its data comes from.
//
// A build from source has no marker file and serves its data from the source tree. The marker
// PACKAGED_MARKER makes a packaged build, in one of two layouts: the packaged folder (the
// marker beside the executable, with templates/, static/ and its own chromium/) or the
// installed layout of a Linux package (the executable in <prefix>/bin, the marker with the
// data in <prefix>/share/lv-service, Chromium from the system). Every packaged build always
// logs to a file in the user's state directory.

#include <filesystem>
#include <string_view>

namespace app {

inline constexpr std::string_view PACKAGED_MARKER = "lv-service.packaged";

enum class Layout { source_tree, packaged_folder, installed };

std::filesystem::path executable_folder();
Layout layout();
bool is_packaged();
// The packaged folder itself, <prefix>/share/lv-service installed, else the source tree.
std::filesystem::path data_folder();

}  // namespace app
