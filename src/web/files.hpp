#pragma once
// Files served from a folder: static files and page templates. A name that would lead
// out of the folder (through "..", an absolute path or a link) is treated as missing.

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "web/responses.hpp"

namespace web {

class PageMissing : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The content type for a file name's extension; application/octet-stream when unknown.
std::string_view content_type_for(const std::filesystem::path& file);

// The regular file that `relative` names inside `folder`, with links resolved, or
// nothing when there is none there.
std::optional<std::filesystem::path> file_inside(const std::filesystem::path& folder,
                                                 std::string_view relative);

// 200 with the file's content and type, or the 404 page.
Response file_response(const std::filesystem::path& folder, std::string_view relative);

// A page of `folder` (for example "templates", "index.html"); throws PageMissing when
// there is none, which a route turns into a 500.
Response page_response(const std::filesystem::path& folder, std::string_view name);

}  // namespace web
