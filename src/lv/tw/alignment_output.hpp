#pragma once
// The folder where alignment artefacts (the best table image, the scan and focus plots) are
// written: chosen once per process, the working directory unless the program sets one.

#include <filesystem>
#include <optional>
#include <string_view>

namespace lv::tw {

// Where a packaged build keeps them: "Lumivane/alignment" in the per-user state directory
// that holds its log folder too (LOCALAPPDATA on Windows, else XDG_STATE_HOME or
// ~/.local/state).
std::filesystem::path packaged_alignment_output_directory();

// The folder for this process, to be set at start-up: the first alignment_output_path
// fixes the choice, and later calls change nothing.
void set_alignment_output_directory(std::filesystem::path directory);

// The path of `filename` in the folder this process chose.
std::filesystem::path alignment_output_path(std::string_view filename);

// What alignment_output_path does once: creates `configured` with its parents and returns
// it; if that fails, logs "Unable to create alignment output directory; falling back to
// cwd." at debug and returns the working directory, as it does for none.
std::filesystem::path choose_alignment_output_directory(
    const std::optional<std::filesystem::path>& configured);

}  // namespace lv::tw
