#pragma once
// Parts of the logging facility shared by its own files and its tests.

#include <memory>
#include <string_view>

#include "nvhw/log_handler.hpp"
#include "nvhw/logger.hpp"

namespace nvhw {

struct RegisteredLogger {
    std::shared_ptr<Logger> logger;
    std::shared_ptr<StreamHandler> console_handler;
};

// get_logger, also giving the logger's console handler.
RegisteredLogger register_logger(std::string_view name);

// Back to the state of a fresh process: no handlers, levels or configuration. For tests.
void reset_logging();
// Every logger without handlers and level, and propagating.
void reset_logger_hierarchy();

}  // namespace nvhw
