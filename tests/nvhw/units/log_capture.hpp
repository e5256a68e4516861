#pragma once
// Records what reaches a logger as "<LEVEL>|<fsm_state>|<message>" lines, from any thread;
// and the fixture of tests that look at one logger's records.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "nvhw/log_handler.hpp"
#include "nvhw/logging.hpp"
#include "nvhw/logging_internal.hpp"

namespace nvhw::testing {

class LogCapture : public LogHandler {
  public:
    // Attaches itself to the logger of that name and lets every level through.
    static std::shared_ptr<LogCapture> attach(std::string_view logger_name) {
        auto capture = std::make_shared<LogCapture>();
        const auto logger = get_logger(logger_name);
        logger->set_level(Level::DEBUG);
        logger->add_handler(capture);
        return capture;
    }

    LogCapture() {
        set_formatter(std::make_shared<LogFormatter>("%(levelname)s|%(fsm_state)s|%(message)s"));
    }

    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    std::size_t count(std::string_view text) const {
        const auto all = lines();
        return static_cast<std::size_t>(std::ranges::count_if(
            all, [&](const std::string& line) { return line.find(text) != std::string::npos; }));
    }
    bool contains(std::string_view text) const { return count(text) > 0; }

  protected:
    void emit(const std::string& text) override {
        std::lock_guard lock(mutex_);
        lines_.push_back(text.ends_with('\n') ? text.substr(0, text.size() - 1) : text);
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Each test starts and ends with a fresh logging facility and captures one logger.
class LogCaptureTest : public ::testing::Test {
  protected:
    explicit LogCaptureTest(std::string logger_name) : logger_name_(std::move(logger_name)) {}
    void SetUp() override {
        reset_logging();
        log = LogCapture::attach(logger_name_);
    }
    void TearDown() override { reset_logging(); }

    std::shared_ptr<LogCapture> log;

  private:
    std::string logger_name_;
};

}  // namespace nvhw::testing
