#include "app/packaging.hpp"

namespace app {

std::filesystem::path executable_folder() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path();
}

bool is_packaged() { return std::filesystem::exists(executable_folder() / PACKAGED_MARKER); }

std::filesystem::path data_folder() {
    return is_packaged() ? executable_folder() : std::filesystem::path(LV_SOURCE_DATA_DIR);
}

}  // namespace app
