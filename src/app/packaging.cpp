#include "app/packaging.hpp"

namespace app {

namespace {

std::filesystem::path installed_data_folder(const std::filesystem::path& executable_folder) {
    return executable_folder.parent_path() / "share" / "lv-service";
}

Layout layout_of(const std::filesystem::path& executable_folder) {
    if (std::filesystem::exists(executable_folder / PACKAGED_MARKER)) {
        return Layout::packaged_folder;
    }
    if (std::filesystem::exists(installed_data_folder(executable_folder) / PACKAGED_MARKER)) {
        return Layout::installed;
    }
    return Layout::source_tree;
}

}  // namespace

std::filesystem::path executable_folder() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path();
}

Layout layout() { return layout_of(executable_folder()); }

bool is_packaged() { return layout() != Layout::source_tree; }

std::filesystem::path data_folder() {
    const auto folder = executable_folder();
    switch (layout_of(folder)) {
        case Layout::packaged_folder:
            return folder;
        case Layout::installed:
            return installed_data_folder(folder);
        case Layout::source_tree:
            break;
    }
    return LV_SOURCE_DATA_DIR;
}

}  // namespace app
