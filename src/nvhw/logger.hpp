#pragma once
// Named loggers in a dotted hierarchy.
//
// A record made on a logger goes to that logger's handlers and then, as long as each logger
// on the way propagates, to the handlers of its registered ancestors ("a.b.c" passes to "a.b",
// else to "a"). Loggers live as long as the process, so they may be used from any thread
// until it ends.

#include <fmt/core.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "nvhw/deferred_text.hpp"
#include "nvhw/log_handler.hpp"
#include "nvhw/log_record.hpp"

namespace nvhw {

// What loggers and logger adapters share: the log calls.
//
// Calls take a message with fmt-style "{}" fields and its arguments, and never throw; fields
// and arguments that do not match in number or type are repaired (see safe_message).
class LoggerBase {
  public:
    virtual ~LoggerBase() = default;

    virtual const std::string& name() const = 0;
    virtual Level level() const = 0;
    virtual void set_level(Level level) = 0;
    // The first level set on this logger or its ancestors; WARNING when none is.
    virtual Level effective_level() const = 0;
    bool is_enabled_for(Level level) const { return level >= effective_level(); }

    template <class... Args>
    void log(Level level, std::string_view message, const Args&... args) const {
        if (is_enabled_for(level))
            submit(level, message, fmt::make_format_args(args...), sizeof...(Args), false);
    }
    template <class... Args>
    void debug(std::string_view message, const Args&... args) const {
        log(Level::DEBUG, message, args...);
    }
    template <class... Args>
    void info(std::string_view message, const Args&... args) const {
        log(Level::INFO, message, args...);
    }
    template <class... Args>
    void warning(std::string_view message, const Args&... args) const {
        log(Level::WARNING, message, args...);
    }
    template <class... Args>
    void error(std::string_view message, const Args&... args) const {
        log(Level::ERROR, message, args...);
    }
    template <class... Args>
    void critical(std::string_view message, const Args&... args) const {
        log(Level::CRITICAL, message, args...);
    }
    // At ERROR, with the description of the exception being handled on the following lines;
    // meant for catch blocks.
    template <class... Args>
    void exception(std::string_view message, const Args&... args) const {
        if (is_enabled_for(Level::ERROR)) {
            submit(Level::ERROR, message, fmt::make_format_args(args...), sizeof...(Args), true);
        }
    }

  protected:
    // Passes a new record on to the handlers.
    virtual void dispatch(LogRecord& record) const = 0;

  private:
    void submit(Level level, std::string_view message, fmt::format_args args, std::size_t count,
                bool with_exception) const noexcept;
};

class Logger final : public LoggerBase {
  public:
    const std::string& name() const override { return name_; }
    // The level set on this logger; NOTSET when none is.
    Level level() const override { return level_; }
    void set_level(Level level) override { level_ = level; }
    Level effective_level() const override;

    bool propagate() const { return propagate_; }
    void set_propagate(bool propagate) { propagate_ = propagate; }
    // The nearest registered ancestor; none for a top-level logger.
    const Logger* parent() const { return parent_; }

    void add_handler(std::shared_ptr<LogHandler> handler);
    void remove_handler(const std::shared_ptr<LogHandler>& handler);
    std::vector<std::shared_ptr<LogHandler>> handlers() const;

    // Gives the record to this logger's handlers and to those of the ancestors it propagates to.
    void handle(const LogRecord& record) const;

  private:
    using HandlerList = std::vector<std::shared_ptr<LogHandler>>;
    friend std::shared_ptr<Logger> logger_named(std::string_view full_name);

    explicit Logger(std::string name);
    void dispatch(LogRecord& record) const override { handle(record); }
    std::shared_ptr<const HandlerList> handler_list() const;

    const std::string name_;
    std::atomic<Level> level_ = Level::NOTSET;
    std::atomic<bool> propagate_ = true;
    std::atomic<const Logger*> parent_ = nullptr;
    mutable std::mutex handlers_mutex_;
    std::shared_ptr<const HandlerList> handlers_;  // replaced whole, so handling needs no lock
};

// The logger of exactly this dotted name, created without handlers and level on first use.
// The service's own loggers come from get_logger (nvhw/logging.hpp), which also sets them up.
std::shared_ptr<Logger> logger_named(std::string_view full_name);

// Wraps a logger to add fields of its own to every record made through it.
class LoggerAdapter : public LoggerBase {
  public:
    explicit LoggerAdapter(std::shared_ptr<Logger> logger);

    const std::string& name() const override { return logger_->name(); }
    // The wrapped logger's effective level.
    Level level() const override { return logger_->effective_level(); }
    void set_level(Level level) override { logger_->set_level(level); }
    Level effective_level() const override { return logger_->effective_level(); }
    const std::shared_ptr<Logger>& logger() const { return logger_; }

  protected:
    // Adds the adapter's fields to a record made through it.
    virtual void process(LogRecord& record) const = 0;

  private:
    void dispatch(LogRecord& record) const final;

    std::shared_ptr<Logger> logger_;
};

}  // namespace nvhw
