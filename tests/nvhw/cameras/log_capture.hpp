#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "nvhw/log_handler.hpp"
#include "nvhw/logging.hpp"

namespace nvhw::cameras::testing {

// Collects the lines "<LEVEL> <message>" logged on one logger while it lives.
class LogCapture {
  public:
    explicit LogCapture(std::string_view logger_name) : LogCapture(get_logger(logger_name)) {}
    explicit LogCapture(std::shared_ptr<Logger> logger)
        : logger_(std::move(logger)), handler_(std::make_shared<Handler>()) {
        handler_->set_formatter(std::make_shared<LogFormatter>("%(levelname)s %(message)s"));
        logger_->add_handler(handler_);
    }
    ~LogCapture() { logger_->remove_handler(handler_); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const { return handler_->lines(); }
    std::size_t count(const std::string& line) const { return std::ranges::count(lines(), line); }

  private:
    class Handler : public LogHandler {
      public:
        std::vector<std::string> lines() const {
            std::lock_guard lock(mutex_);
            return lines_;
        }

      private:
        void emit(const std::string& text) override {
            std::lock_guard lock(mutex_);
            lines_.push_back(text.substr(0, text.find('\n')));
        }
        mutable std::mutex mutex_;
        std::vector<std::string> lines_;
    };

    std::shared_ptr<Logger> logger_;
    std::shared_ptr<Handler> handler_;
};

}  // namespace nvhw::cameras::testing
