/*
 * Settles on one output folder for the whole process and joins file names to it. Setting a folder
 * only records a wish; the first request for a path turns it into a choice, creating the folder if
 * needed, and later requests reuse that result. Both steps take the same mutex, so threads asking
 * at once get the same folder.
 */
#include "lv/tw/alignment_output.hpp"

#include <mutex>
#include <system_error>
#include <utility>

#include "nvhw/describe.hpp"
#include "nvhw/logging.hpp"

namespace lv::tw {
namespace {

struct OutputDirectory {
    std::mutex mutex;
    std::optional<std::filesystem::path> configured;
    std::optional<std::filesystem::path> chosen;
};

OutputDirectory& output_directory() {
    // Built on first use, so it is ready even for calls made during static initialisation.
    static OutputDirectory directory;
    return directory;
}

}  // namespace

std::filesystem::path packaged_alignment_output_directory() {
    return nvhw::get_default_log_directory("alignment", "Lumivane");
}

void set_alignment_output_directory(std::filesystem::path directory) {
    OutputDirectory& output = output_directory();
    const std::lock_guard lock(output.mutex);
    output.configured = std::move(directory);
}

std::filesystem::path alignment_output_path(std::string_view filename) {
    OutputDirectory& output = output_directory();
    const std::lock_guard lock(output.mutex);
    // A fallback to the working directory is stored as well, so a failed creation is not tried
    // again.
    if (!output.chosen) output.chosen = choose_alignment_output_directory(output.configured);
    return *output.chosen / filename;
}

std::filesystem::path choose_alignment_output_directory(
    const std::optional<std::filesystem::path>& configured) {
    if (configured) {
        try {
            // A folder that already exists is not an error here.
            std::filesystem::create_directories(*configured);
            return *configured;
        } catch (const std::filesystem::filesystem_error& error) {
            nvhw::get_logger("lvs.lv.tw.alignment_output")
                ->debug("Unable to create alignment output directory; falling back to cwd.\n{}",
                        nvhw::describe(error));
        }
    }
    return std::filesystem::current_path();
}

}  // namespace lv::tw
