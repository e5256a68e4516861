#include "app/alignment_images.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "app/lvapp.hpp"
#include "lv/tw/alignment_output.hpp"

namespace app {

namespace http = web::http;

namespace {

constexpr std::array<std::string_view, 4> ALIGNMENT_IMAGES{
    "best_img.png", "matrix_scan_locating.png", "matrix_scan_refining.png", "autofocus.png"};

// Far above any plot or best image; a larger file is not the alignment's.
constexpr std::uintmax_t MAX_IMAGE_BYTES = 64u << 20;

// The file's bytes, or nothing while it does not exist (or is no file of ours). The writers
// rename a complete file into place, so the file opened is whole; its size is taken from the
// open file, not from the name, which the next alignment may already have replaced.
std::optional<std::string> read_image(const std::filesystem::path& file) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) return std::nullopt;
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : -1;
    if (size < 0 || static_cast<std::uintmax_t>(size) > MAX_IMAGE_BYTES) return std::nullopt;
    std::string bytes(static_cast<std::size_t>(size), '\0');
    in.seekg(0);
    if (!in.read(bytes.data(), size)) return std::nullopt;
    return bytes;
}

web::Response alignment_image(std::string_view name) {
    auto bytes = read_image(lv::tw::alignment_output_path(name));
    auto response = bytes ? web::text_response(http::status::ok, std::move(*bytes), "image/png")
                          : web::error_page(http::status::not_found);
    // Each alignment writes the files anew under the same names.
    response.set(http::field::cache_control, "no-store");
    return response;
}

}  // namespace

void register_alignment_images(LVApp& app) {
    for (const std::string_view name : ALIGNMENT_IMAGES) {
        app.server().route(
            http::verb::get, "/alignment/" + std::string(name),
            [name](const web::Exchange&) { return alignment_image(name); }, web::Dispatch::io);
    }
}

}  // namespace app
