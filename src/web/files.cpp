#include "web/files.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

namespace web {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 14> content_types{{
    {".html", "text/html; charset=utf-8"},
    {".htm", "text/html; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".txt", "text/plain; charset=utf-8"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".svg", "image/svg+xml"},
    {".ico", "image/x-icon"},
    {".webp", "image/webp"},
    {".woff2", "font/woff2"},
}};

std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream content;
    if (in) content << in.rdbuf();
    if (!in || in.bad()) throw std::runtime_error("cannot read " + file.string());
    return std::move(content).str();
}

bool is_within(const fs::path& root, const fs::path& candidate) {
    const auto [root_end, candidate_end] =
        std::mismatch(root.begin(), root.end(), candidate.begin(), candidate.end());
    return root_end == root.end();
}

}  // namespace

std::string_view content_type_for(const fs::path& file) {
    auto extension = file.extension().string();
    std::ranges::transform(extension, extension.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto known = std::ranges::find(content_types, extension,
                                         &std::pair<std::string_view, std::string_view>::first);
    return known == content_types.end() ? "application/octet-stream" : known->second;
}

std::optional<fs::path> file_inside(const fs::path& folder, std::string_view relative) {
    const fs::path name(relative);
    if (name.empty() || name.has_root_path()) return std::nullopt;
    if (std::ranges::any_of(name, [](const fs::path& part) { return part == ".."; })) {
        return std::nullopt;
    }
    std::error_code error;
    const auto root = fs::canonical(folder, error);
    if (error) return std::nullopt;
    const auto file = fs::canonical(root / name, error);
    if (error || !is_within(root, file) || !fs::is_regular_file(file, error)) return std::nullopt;
    return file;
}

Response file_response(const fs::path& folder, std::string_view relative) {
    const auto file = file_inside(folder, relative);
    if (!file) return error_page(http::status::not_found);
    return text_response(http::status::ok, read_file(*file), content_type_for(*file));
}

Response page_response(const fs::path& folder, std::string_view name) {
    const auto file = file_inside(folder, name);
    if (!file) throw PageMissing("page missing: " + (folder / name).string());
    return text_response(http::status::ok, read_file(*file), content_type_for(*file));
}

}  // namespace web
