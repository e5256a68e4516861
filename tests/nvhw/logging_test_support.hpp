#pragma once
// What the logging tests share: a clean facility per test, a scratch folder, captured stderr.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "nvhw/logging_internal.hpp"

namespace nvhw::testing {

inline std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::vector<std::string> read_lines(const std::filesystem::path& path) {
    return split_lines(read_text(path));
}

// An INFO record of the root logger.
inline LogRecord record(std::string message) {
    LogRecord record;
    record.name = "nvhw";
    record.level = Level::INFO;
    record.message = std::move(message);
    return record;
}

struct LogLine {
    std::string level;  // as shown: 7 characters
    std::string name;   // as shown: 25 characters
    std::string message;
};

// The fields of a line in the default format; none for any other text.
inline std::optional<LogLine> parse_default_line(const std::string& line) {
    constexpr std::string_view time_shape = "dddd-dd-dd dd:dd:dd,ddd";  // d: a digit
    constexpr std::string_view separator = " :: ";
    if (line.size() < time_shape.size() + 3 * separator.size() + 7 + 25) return std::nullopt;
    for (std::size_t i = 0; i < time_shape.size(); ++i) {
        const bool fits = time_shape[i] == 'd'
                              ? std::isdigit(static_cast<unsigned char>(line[i])) != 0
                              : line[i] == time_shape[i];
        if (!fits) return std::nullopt;
    }
    std::size_t at = time_shape.size();
    const auto field = [&](std::size_t width) -> std::optional<std::string> {
        if (line.compare(at, separator.size(), separator) != 0) return std::nullopt;
        at += separator.size();
        const std::string text = line.substr(at, width);
        at += width;
        return text;
    };
    auto level = field(7);
    auto name = field(25);
    auto message = field(std::string::npos);
    if (!level || !name || !message) return std::nullopt;
    return LogLine{std::move(*level), std::move(*name), std::move(*message)};
}

// Everything written to file descriptor 2 (std::cerr, stderr) while it lives.
class StderrCapture {
  public:
    StderrCapture() : file_(std::tmpfile()), saved_(dup(STDERR_FILENO)) {
        std::cerr.flush();
        std::fflush(stderr);
        dup2(fileno(file_), STDERR_FILENO);
    }
    ~StderrCapture() {
        std::fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        close(saved_);
        std::fclose(file_);
    }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    std::string text() const {
        std::cerr.flush();
        std::fflush(stderr);
        // pread leaves the offset that the writes to descriptor 2 share alone.
        std::string text;
        char buffer[4096];
        for (ssize_t n; (n = pread(fileno(file_), buffer, sizeof buffer,
                                   static_cast<off_t>(text.size()))) > 0;) {
            text.append(buffer, static_cast<std::size_t>(n));
        }
        return text;
    }
    std::vector<std::string> lines() const { return split_lines(text()); }

  private:
    std::FILE* file_;
    int saved_;
};

// Each test starts and ends with the facility as a fresh process has it, in a scratch folder
// of its process, so the same test running in another build tree meanwhile cannot touch it.
class LoggingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_logging();
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        folder = std::filesystem::path(::testing::TempDir()) / "nvhw-logging" /
                 (std::string(test->test_suite_name()) + "." + test->name() + "." +
                  std::to_string(::getpid()));
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
    }
    void TearDown() override {
        reset_logging();
        std::filesystem::remove_all(folder);
    }

    std::filesystem::path folder;
};

}  // namespace nvhw::testing
