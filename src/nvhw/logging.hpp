#pragma once
// The service's logging: one hierarchy below the root logger "nvhw".
//
// Every logger that get_logger hands out writes its records to a console handler of its own
// on standard error. While file output is on, every logger but the root also propagates, so
// its records reach the self-trimming log file attached to the root.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "nvhw/log_formatter.hpp"
#include "nvhw/logger.hpp"

namespace nvhw {

inline constexpr std::string_view ROOT_LOGGER_NAME = "nvhw";
inline constexpr std::string_view DEFAULT_LOG_FILE_NAME = "hardware_manager.log";
inline constexpr std::string_view DEFAULT_APP_NAME = "LV-Service";
inline constexpr std::string_view DEFAULT_ORGANIZATION = "Norvane";

// The logger "nvhw" for an empty name, the name itself when it starts with "nvhw.", else
// "nvhw." plus the name ("lvs.app.api" gives "nvhw.lvs.app.api", "nvhw" gives "nvhw.nvhw").
// Registers it on first use: a console handler, the default level when it has none.
std::shared_ptr<Logger> get_logger(std::string_view name = {});

struct LoggingOptions {
    Level level = Level::INFO;
    std::shared_ptr<const LogFormatter> formatter;  // when given, replaces the shared formatter
    bool log_to_file = false;
    std::optional<std::filesystem::path> log_file_path;  // none or empty: the default file path
    std::string log_file_name{DEFAULT_LOG_FILE_NAME};
    std::string app_name{DEFAULT_APP_NAME};
    std::string organization{DEFAULT_ORGANIZATION};
    std::size_t max_lines = 5000;
    std::size_t check_interval = 1000;
};

// The log directory could not be created; the operating system's error is the nested cause.
class LogDirectoryError : public std::runtime_error, public std::nested_exception {
  public:
    // To be made while the operating system's error is being handled.
    LogDirectoryError(const std::filesystem::path& directory, const std::error_code& error);
};

// Sets the default and root level and the shared formatter, turns file output on or off, and
// brings every logger registered so far in line. Returns the active log file, none when file
// output is off. Throws LogDirectoryError when the file's directory cannot be created, and
// std::filesystem::filesystem_error when the file cannot be opened.
std::optional<std::filesystem::path> configure_logging(const LoggingOptions& options = {});

std::optional<std::filesystem::path> get_active_log_file();

// The per-user state directory (LOCALAPPDATA on Windows, else XDG_STATE_HOME or
// ~/.local/state), then organization, then app_name.
std::filesystem::path get_default_log_directory(
    std::string_view app_name = DEFAULT_APP_NAME,
    std::string_view organization = DEFAULT_ORGANIZATION);
std::filesystem::path get_default_log_file_path(
    std::string_view file_name = DEFAULT_LOG_FILE_NAME,
    std::string_view app_name = DEFAULT_APP_NAME,
    std::string_view organization = DEFAULT_ORGANIZATION);

// The files of the file handlers that a record of `logger` reaches: its own and those of the
// ancestors it propagates to.
std::vector<std::filesystem::path> log_files_reaching(const Logger& logger);

}  // namespace nvhw
