/*
 * Formats a record and writes it as one text under the handler's lock, turning standard exceptions
 * into a report on standard error. Stream handlers also remember whether they still follow the
 * shared formatter.
 */
#include "nvhw/log_handler.hpp"

#include <cerrno>
#include <iostream>
#include <stdexcept>
#include <system_error>

#include "nvhw/describe.hpp"

namespace nvhw {

// Together with the null check in set_formatter, this keeps formatter_ from ever being null in
// handle.
LogHandler::LogHandler() : formatter_(std::make_shared<LogFormatter>("%(message)s")) {}

void LogHandler::handle(const LogRecord& record) {
    std::lock_guard lock(mutex_);
    try {
        emit(formatter_->format(record) + '\n');
    } catch (const std::exception& error) {
        std::cerr << "Logging error: " << describe(error) << '\n' << std::flush;
    }
}

std::shared_ptr<const LogFormatter> LogHandler::formatter() const {
    std::lock_guard lock(mutex_);
    return formatter_;
}

void LogHandler::set_formatter(std::shared_ptr<const LogFormatter> formatter) {
    if (!formatter) throw std::invalid_argument("A log handler needs a formatter");
    std::lock_guard lock(mutex_);
    formatter_ = std::move(formatter);
}

StreamHandler::StreamHandler(std::ostream& stream) : stream_(stream) {}

void StreamHandler::follow_shared_formatter(std::shared_ptr<const LogFormatter> formatter) {
    std::lock_guard lock(mutex());
    // The check and the change share one lock, so set_own_formatter cannot slip in between.
    // set_formatter locks again, which needs the recursive mutex.
    if (follows_shared_formatter_) set_formatter(std::move(formatter));
}

void StreamHandler::set_own_formatter(std::shared_ptr<const LogFormatter> formatter) {
    std::lock_guard lock(mutex());
    // Throws on null before the flag changes, so a refused formatter leaves the handler following
    // the shared one.
    set_formatter(std::move(formatter));
    follows_shared_formatter_ = false;
}

bool StreamHandler::follows_shared_formatter() const {
    std::lock_guard lock(mutex());
    return follows_shared_formatter_;
}

void StreamHandler::emit(const std::string& text) {
    // Each record tries afresh: a failed write (a closed pipe, a full disk) leaves the stream
    // failed, which would silently swallow every record after it.
    stream_.clear();
    // Reset so that an old errno value is not reported as the cause of this failure.
    errno = 0;
    if (!stream_.write(text.data(), static_cast<std::streamsize>(text.size())).flush()) {
        const auto error = errno ? std::error_code(errno, std::generic_category())
                                 : std::make_error_code(std::io_errc::stream);
        // If the stream is std::cerr, handle's report could not be written while it is still
        // marked as failed.
        stream_.clear();
        throw std::system_error(error, "Unable to write log stream");
    }
}

}  // namespace nvhw
