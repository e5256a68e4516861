#include "nvhw/overwriting_file_handler.hpp"

#include <cerrno>
#include <deque>
#include <stdexcept>
#include <string>
#include <system_error>

namespace nvhw {

namespace {

std::filesystem::filesystem_error file_error(const char* what, const std::filesystem::path& path) {
    return {what, path, std::error_code(errno, std::generic_category())};
}

bool write_lines(const std::filesystem::path& path, const std::deque<std::string>& lines,
                 bool last_line_ends) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        out << lines[i];
        if (i + 1 < lines.size() || last_line_ends) out << '\n';
    }
    return static_cast<bool>(out.flush());
}

}  // namespace

OverwritingFileHandler::OverwritingFileHandler(std::filesystem::path path, std::size_t max_lines,
                                               std::size_t check_interval)
    : path_(std::move(path)), max_lines_(max_lines), check_interval_(check_interval) {
    if (max_lines_ == 0 || check_interval_ == 0) {
        throw std::invalid_argument("A log file needs a max_lines and a check_interval above zero");
    }
    open();
}

void OverwritingFileHandler::open() {
    file_.open(path_, std::ios::binary | std::ios::app);
    if (!file_.is_open()) throw file_error("Unable to open log file", path_);
}

void OverwritingFileHandler::emit(const std::string& text) {
    if (++write_count_ >= check_interval_) {
        write_count_ = 0;
        trim();
    }
    if (!file_.is_open()) open();
    if (!file_.write(text.data(), static_cast<std::streamsize>(text.size())).flush()) {
        file_.close();  // the next record tries a fresh stream
        throw file_error("Unable to write log file", path_);
    }
}

void OverwritingFileHandler::trim() {
    try {
        std::ifstream in(path_, std::ios::binary);
        if (!in) return;
        std::deque<std::string> kept;
        bool last_line_ends = true;
        for (std::string line; std::getline(in, line);) {
            last_line_ends = !in.eof();
            if (kept.size() == max_lines_) kept.pop_front();
            kept.push_back(std::move(line));
        }
        if (in.bad() || kept.size() < max_lines_) return;

        // Written beside the file and moved over it, so a failed write loses nothing.
        const auto trimmed = std::filesystem::path(path_) += ".trim";
        std::error_code error;
        if (!write_lines(trimmed, kept, last_line_ends)) {
            std::filesystem::remove(trimmed, error);
            return;
        }
        file_.close();
        std::filesystem::rename(trimmed, path_, error);
        if (error) std::filesystem::remove(trimmed, error);
        open();
    } catch (const std::exception&) {
        // Output goes on: the next record reopens the file if it is closed.
    }
}

}  // namespace nvhw
