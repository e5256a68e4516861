/*
 * Registers the class's logger and keeps it with its console handler, through which the formatter
 * is read and replaced.
 */
#include "nvhw/logged_object.hpp"

#include <stdexcept>

#include "nvhw/logging_internal.hpp"

namespace nvhw {

NVLoggedObject::NVLoggedObject(std::string_view logger_name) {
    if (logger_name.empty())
        throw std::invalid_argument("NVLoggedObject needs the logger name of its class");
    auto registered = register_logger(logger_name);
    object_logger_ = std::move(registered.logger);
    console_handler_ = std::move(registered.console_handler);
    // `logger` may later become an adapter; object_logger_ stays the plain logger, so a new
    // adapter replaces the previous one instead of wrapping it.
    logger = object_logger_;
}

std::shared_ptr<const LogFormatter> NVLoggedObject::log_formatter() const {
    return console_handler_->formatter();
}

void NVLoggedObject::log_formatter(std::shared_ptr<const LogFormatter> formatter) {
    console_handler_->set_own_formatter(std::move(formatter));
}

}  // namespace nvhw
