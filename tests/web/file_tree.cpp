#include "file_tree.hpp"

#include <stdlib.h>

#include <fstream>
#include <stdexcept>

namespace web_test {

namespace fs = std::filesystem;

FileTree::FileTree() {
    std::string pattern = (fs::temp_directory_path() / "web-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create " + pattern);
    root_ = pattern;
}

FileTree::~FileTree() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
}

void FileTree::write(std::string_view relative, std::string_view content) const {
    const auto file = root_ / relative;
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
}

void FileTree::link(std::string_view relative, const fs::path& target) const {
    fs::create_symlink(target, root_ / relative);
}

}  // namespace web_test
