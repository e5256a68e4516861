#pragma once
// The driver's own logger tree "tagwire", apart from the service's "nvhw" hierarchy: its
// records go to standard output in the driver's layout and never reach the service's log file.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "nvhw/log_handler.hpp"
#include "nvhw/logger.hpp"

namespace tagwire {

inline constexpr std::string_view ROOT_LOGGER_NAME = "tagwire";
inline constexpr std::string_view DEFAULT_LOG_FORMAT =
    "%(asctime)s - %(levelname)s - %(name)s - %(message)s";

// "tagwire.<component>", e.g. "tagwire.core.device" for "core.device". The first call sets
// the tree up with setup_logging's defaults.
std::shared_ptr<nvhw::Logger> get_logger(std::string_view component);

// Gives the "tagwire" logger one handler (standard output unless told) with the format
// (the driver's layout unless told) and the level (INFO unless told), and keeps its records
// from passing on to any other logger. Throws std::invalid_argument for a bad format.
void setup_logging(std::optional<nvhw::Level> level = std::nullopt,
                   std::optional<std::string> format_string = std::nullopt,
                   std::shared_ptr<nvhw::LogHandler> handler = nullptr);

void set_log_level(nvhw::Level level);

}  // namespace tagwire
