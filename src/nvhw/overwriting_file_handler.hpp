#pragma once
// A log file that trims itself instead of rotating.
//
// Every `check_interval`-th record first trims the file: when it has reached `max_lines`
// lines it is cut to its last `max_lines` lines. So the file never holds much more than
// `max_lines` + `check_interval` records, and a trim holds at most `max_lines` lines in memory.

#include <filesystem>
#include <fstream>

#include "nvhw/log_handler.hpp"

namespace nvhw {

class OverwritingFileHandler : public LogHandler {
  public:
    // Opens `path` for appending (UTF-8 text, as every record is). Throws
    // std::filesystem::filesystem_error when the file cannot be opened, std::invalid_argument
    // for a zero `max_lines` or `check_interval`.
    explicit OverwritingFileHandler(std::filesystem::path path, std::size_t max_lines = 70000,
                                    std::size_t check_interval = 5000);

    std::optional<std::filesystem::path> file_path() const override { return path_; }
    std::size_t max_lines() const { return max_lines_; }
    std::size_t check_interval() const { return check_interval_; }

  protected:
    void emit(const std::string& text) override;

  private:
    void open();
    // Cuts the file to its last `max_lines` lines once it has that many; failures are ignored.
    void trim();

    std::filesystem::path path_;
    std::size_t max_lines_;
    std::size_t check_interval_;
    std::size_t write_count_ = 0;
    std::ofstream file_;  // closed after a trim that could not reopen it
};

}  // namespace nvhw
