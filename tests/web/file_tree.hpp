#pragma once
// A temporary folder of files and links, removed again at the end of the test.

#include <filesystem>
#include <string>
#include <string_view>

namespace web_test {

class FileTree {
  public:
    FileTree();
    ~FileTree();
    FileTree(const FileTree&) = delete;
    FileTree& operator=(const FileTree&) = delete;

    const std::filesystem::path& root() const { return root_; }
    // Writes `content` to `relative`, creating folders on the way.
    void write(std::string_view relative, std::string_view content) const;
    void link(std::string_view relative, const std::filesystem::path& target) const;

  private:
    std::filesystem::path root_;
};

}  // namespace web_test
