#pragma once
// Handlers: where formatted records go.
//
// Every handler formats and writes each record under a re-entrant lock of its own, so records
// from different threads come out whole and in the order in which they took the lock.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>

#include "nvhw/log_formatter.hpp"
#include "nvhw/log_record.hpp"

namespace nvhw {

class LogHandler {
  public:
    LogHandler();
    virtual ~LogHandler() = default;
    LogHandler(const LogHandler&) = delete;
    LogHandler& operator=(const LogHandler&) = delete;

    // Never throws: a failure to write is reported on standard error and the record is dropped.
    void handle(const LogRecord& record);

    std::shared_ptr<const LogFormatter> formatter() const;
    void set_formatter(std::shared_ptr<const LogFormatter> formatter);

    // The file this handler writes, for handlers that write a file.
    virtual std::optional<std::filesystem::path> file_path() const { return std::nullopt; }

  protected:
    // Writes one formatted record, line feed included; called under the handler's lock.
    virtual void emit(const std::string& text) = 0;
    std::recursive_mutex& mutex() const { return mutex_; }

  private:
    mutable std::recursive_mutex mutex_;
    std::shared_ptr<const LogFormatter> formatter_;
};

// Writes to a stream, flushing after every record.
//
// It follows the shared formatter of the service's logging configuration until it is given a
// formatter of its own.
class StreamHandler : public LogHandler {
  public:
    explicit StreamHandler(std::ostream& stream);

    // Takes `formatter` unless the handler was given a formatter of its own.
    void follow_shared_formatter(std::shared_ptr<const LogFormatter> formatter);
    // Takes `formatter` for good: later shared formatters leave the handler alone.
    void set_own_formatter(std::shared_ptr<const LogFormatter> formatter);
    bool follows_shared_formatter() const;

  protected:
    void emit(const std::string& text) override;

  private:
    std::ostream& stream_;
    bool follows_shared_formatter_ = true;
};

}  // namespace nvhw
