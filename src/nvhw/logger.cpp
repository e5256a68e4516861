#include "nvhw/logger.hpp"

#include <algorithm>
#include <map>
#include <stdexcept>

#include "nvhw/describe.hpp"
#include "nvhw/logging_internal.hpp"
#include "nvhw/safe_message.hpp"

namespace nvhw {

namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<Logger>, std::less<>> loggers;
};

// Never destroyed: threads may log while the process exits.
Registry& registry() {
    static auto* instance = new Registry;
    return *instance;
}

}  // namespace

void LoggerBase::submit(Level level, std::string_view message, fmt::format_args args,
                        std::size_t count, bool with_exception) const noexcept {
    try {
        LogRecord record;
        record.name = name();
        record.level = level;
        record.message = safe_message(message, args, count);
        record.time = std::chrono::system_clock::now();
        if (with_exception) record.exception = describe(std::current_exception());
        dispatch(record);
    } catch (...) {
        // Out of memory while building the record: the record is lost, the caller goes on.
    }
}

Logger::Logger(std::string name)
    : name_(std::move(name)), handlers_(std::make_shared<HandlerList>()) {}

Level Logger::effective_level() const {
    for (const Logger* logger = this; logger; logger = logger->parent()) {
        if (const Level level = logger->level(); level != Level::NOTSET) return level;
    }
    return Level::WARNING;
}

std::shared_ptr<const Logger::HandlerList> Logger::handler_list() const {
    std::lock_guard lock(handlers_mutex_);
    return handlers_;
}

void Logger::add_handler(std::shared_ptr<LogHandler> handler) {
    if (!handler) throw std::invalid_argument("A logger cannot take a null handler");
    std::lock_guard lock(handlers_mutex_);
    if (std::find(handlers_->begin(), handlers_->end(), handler) != handlers_->end()) return;
    auto list = std::make_shared<HandlerList>(*handlers_);
    list->push_back(std::move(handler));
    handlers_ = std::move(list);
}

void Logger::remove_handler(const std::shared_ptr<LogHandler>& handler) {
    std::lock_guard lock(handlers_mutex_);
    auto list = std::make_shared<HandlerList>(*handlers_);
    list->erase(std::remove(list->begin(), list->end(), handler), list->end());
    handlers_ = std::move(list);
}

std::vector<std::shared_ptr<LogHandler>> Logger::handlers() const { return *handler_list(); }

void Logger::handle(const LogRecord& record) const {
    for (const Logger* logger = this; logger; logger = logger->parent()) {
        for (const auto& handler : *logger->handler_list()) handler->handle(record);
        if (!logger->propagate()) break;
    }
}

std::shared_ptr<Logger> logger_named(std::string_view full_name) {
    auto& loggers = registry().loggers;
    std::lock_guard lock(registry().mutex);
    if (const auto found = loggers.find(full_name); found != loggers.end()) return found->second;

    const std::shared_ptr<Logger> logger(new Logger(std::string(full_name)));
    for (std::string_view ancestor = full_name; !logger->parent_;) {
        const auto dot = ancestor.rfind('.');
        if (dot == std::string_view::npos) break;
        ancestor = ancestor.substr(0, dot);
        if (const auto found = loggers.find(ancestor); found != loggers.end())
            logger->parent_ = found->second.get();
    }
    // Descendants registered earlier now pass through the new logger, unless a nearer one sits
    // between.
    const std::string prefix = logger->name() + '.';
    for (auto it = loggers.lower_bound(prefix);
         it != loggers.end() && it->first.starts_with(prefix); ++it) {
        const Logger* parent = it->second->parent_;
        if (!parent || parent->name().size() < full_name.size()) it->second->parent_ = logger.get();
    }
    loggers.emplace(logger->name(), logger);
    return logger;
}

void reset_logger_hierarchy() {
    std::lock_guard lock(registry().mutex);
    for (const auto& [name, logger] : registry().loggers) {
        for (const auto& handler : logger->handlers()) logger->remove_handler(handler);
        logger->set_level(Level::NOTSET);
        logger->set_propagate(true);
    }
}

LoggerAdapter::LoggerAdapter(std::shared_ptr<Logger> logger) : logger_(std::move(logger)) {
    if (!logger_) throw std::invalid_argument("A logger adapter needs a logger");
}

void LoggerAdapter::dispatch(LogRecord& record) const {
    process(record);
    logger_->handle(record);
}

}  // namespace nvhw
