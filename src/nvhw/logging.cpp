#include "nvhw/logging.hpp"

#include <fmt/format.h>

#include <iostream>
#include <map>
#include <mutex>

#include "nvhw/logging_internal.hpp"
#include "nvhw/overwriting_file_handler.hpp"

namespace nvhw {

namespace {

struct LoggingState {
    std::mutex mutex;
    std::shared_ptr<const LogFormatter> shared_formatter =
        std::make_shared<NVFixedWidthFormatter>();
    Level default_level = Level::INFO;
    std::map<std::string, RegisteredLogger, std::less<>> console_handlers;  // by full logger name
    std::shared_ptr<OverwritingFileHandler> file_handler;  // on the root while file output is on
    std::optional<std::filesystem::path> active_log_file;
};

// Never destroyed: threads may log while the process exits.
LoggingState& state() {
    static auto* instance = new LoggingState;
    return *instance;
}

std::string full_logger_name(std::string_view name) {
    if (name.empty()) return std::string(ROOT_LOGGER_NAME);
    if (name.starts_with(ROOT_LOGGER_NAME) &&
        name.substr(ROOT_LOGGER_NAME.size()).starts_with('.')) {
        return std::string(name);
    }
    return fmt::format("{}.{}", ROOT_LOGGER_NAME, name);
}

std::shared_ptr<StreamHandler> first_console_handler(const Logger& logger) {
    for (const auto& handler : logger.handlers()) {
        if (auto console = std::dynamic_pointer_cast<StreamHandler>(handler)) return console;
    }
    return nullptr;
}

// The logger's first stream handler, else a new one on standard error; entered in the table.
std::shared_ptr<StreamHandler> ensure_console_handler(LoggingState& state,
                                                      const std::shared_ptr<Logger>& logger) {
    auto console = first_console_handler(*logger);
    if (!console) {
        console = std::make_shared<StreamHandler>(std::cerr);
        logger->add_handler(console);
    }
    console->follow_shared_formatter(state.shared_formatter);
    state.console_handlers[logger->name()] = {logger, console};
    if (logger->level() == Level::NOTSET) logger->set_level(state.default_level);
    return console;
}

bool is_root(const Logger& logger) { return logger.name() == ROOT_LOGGER_NAME; }

void drop_file_handler(LoggingState& state, Logger& root) {
    if (state.file_handler) root.remove_handler(state.file_handler);
    state.file_handler.reset();
    state.active_log_file.reset();
}

void create_parent_directory(const std::filesystem::path& file) {
    const auto directory = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    try {
        std::filesystem::create_directories(directory);
    } catch (const std::filesystem::filesystem_error& error) {
        throw LogDirectoryError(directory, error.code());
    }
}

void attach_file_handler(LoggingState& state, Logger& root, const LoggingOptions& options) {
    const auto path = options.log_file_path && !options.log_file_path->empty()
                          ? *options.log_file_path
                          : get_default_log_file_path(options.log_file_name, options.app_name,
                                                      options.organization);
    create_parent_directory(path);
    drop_file_handler(state, root);
    auto handler =
        std::make_shared<OverwritingFileHandler>(path, options.max_lines, options.check_interval);
    handler->set_formatter(state.shared_formatter);
    root.add_handler(handler);
    state.file_handler = std::move(handler);
    state.active_log_file = path;
}

}  // namespace

LogDirectoryError::LogDirectoryError(const std::filesystem::path& directory,
                                     const std::error_code& error)
    : std::runtime_error(fmt::format("Unable to create log directory '{}': {}", directory.string(),
                                     error.message())) {}

RegisteredLogger register_logger(std::string_view name) {
    auto& state = nvhw::state();
    std::lock_guard lock(state.mutex);
    auto logger = logger_named(full_logger_name(name));
    auto console = ensure_console_handler(state, logger);
    logger->set_propagate(!is_root(*logger) && state.file_handler);
    return {std::move(logger), std::move(console)};
}

std::shared_ptr<Logger> get_logger(std::string_view name) { return register_logger(name).logger; }

std::optional<std::filesystem::path> configure_logging(const LoggingOptions& options) {
    auto& state = nvhw::state();
    std::lock_guard lock(state.mutex);
    const Level previous_default = state.default_level;
    state.default_level = options.level;
    if (options.formatter) state.shared_formatter = options.formatter;
    const auto root = logger_named(ROOT_LOGGER_NAME);
    root->set_level(options.level);

    if (options.log_to_file) {
        attach_file_handler(state, *root, options);
    } else {
        drop_file_handler(state, *root);
    }

    // Loggers registered before this call follow the new configuration; a level of their
    // own (one that is not the old default) stays.
    for (const auto& [name, registered] : state.console_handlers) {
        registered.console_handler->follow_shared_formatter(state.shared_formatter);
        registered.logger->set_propagate(!is_root(*registered.logger) && state.file_handler);
        const Level level = registered.logger->level();
        if (level == Level::NOTSET || level == previous_default)
            registered.logger->set_level(options.level);
    }
    root->set_propagate(false);
    return state.active_log_file;
}

std::optional<std::filesystem::path> get_active_log_file() {
    auto& state = nvhw::state();
    std::lock_guard lock(state.mutex);
    return state.active_log_file;
}

std::vector<std::filesystem::path> log_files_reaching(const Logger& logger) {
    std::vector<std::filesystem::path> files;
    for (const Logger* current = &logger; current; current = current->parent()) {
        for (const auto& handler : current->handlers()) {
            if (auto file = handler->file_path()) files.push_back(std::move(*file));
        }
        if (!current->propagate()) break;
    }
    return files;
}

void reset_logging() {
    auto& state = nvhw::state();
    std::lock_guard lock(state.mutex);
    reset_logger_hierarchy();
    state.shared_formatter = std::make_shared<NVFixedWidthFormatter>();
    state.default_level = Level::INFO;
    state.console_handlers.clear();
    state.file_handler.reset();
    state.active_log_file.reset();
}

}  // namespace nvhw
