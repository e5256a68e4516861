#include "tagwire/utils/logging.hpp"

#include <fmt/format.h>

#include <atomic>
#include <iostream>
#include <mutex>

#include "nvhw/log_formatter.hpp"

namespace tagwire {
namespace {

// Set once the tree has been set up, by the first logger handed out or by the caller.
std::atomic<bool> configured = false;

}  // namespace

std::shared_ptr<nvhw::Logger> get_logger(std::string_view component) {
    static std::once_flag defaults;
    std::call_once(defaults, [] {
        if (!configured) setup_logging();
    });
    return nvhw::logger_named(fmt::format("{}.{}", ROOT_LOGGER_NAME, component));
}

void setup_logging(std::optional<nvhw::Level> level, std::optional<std::string> format_string,
                   std::shared_ptr<nvhw::LogHandler> handler) {
    auto formatter = std::make_shared<nvhw::LogFormatter>(
        format_string.value_or(std::string(DEFAULT_LOG_FORMAT)));
    if (!handler) {
        auto stream_handler = std::make_shared<nvhw::StreamHandler>(std::cout);
        stream_handler->set_own_formatter(formatter);
        handler = std::move(stream_handler);
    } else {
        handler->set_formatter(formatter);
    }
    const auto root = nvhw::logger_named(ROOT_LOGGER_NAME);
    root->set_level(level.value_or(nvhw::Level::INFO));
    for (const auto& old : root->handlers()) root->remove_handler(old);
    root->add_handler(std::move(handler));
    root->set_propagate(false);
    configured = true;
}

void set_log_level(nvhw::Level level) { nvhw::logger_named(ROOT_LOGGER_NAME)->set_level(level); }

}  // namespace tagwire
