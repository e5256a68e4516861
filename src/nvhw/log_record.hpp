#pragma once
// What a log call produces and every handler receives.

#include <chrono>
#include <map>
#include <string>
#include <string_view>

namespace nvhw {

enum class Level { NOTSET = 0, DEBUG = 10, INFO = 20, WARNING = 30, ERROR = 40, CRITICAL = 50 };

constexpr std::string_view level_name(Level level) {
    switch (level) {
        case Level::NOTSET:
            return "NOTSET";
        case Level::DEBUG:
            return "DEBUG";
        case Level::INFO:
            return "INFO";
        case Level::WARNING:
            return "WARNING";
        case Level::ERROR:
            return "ERROR";
        case Level::CRITICAL:
            return "CRITICAL";
    }
    return "NOTSET";
}

struct LogRecord {
    std::string name;  // full name of the logger the call was made on
    Level level = Level::NOTSET;
    std::string message;  // arguments already substituted
    std::chrono::system_clock::time_point time;
    std::map<std::string, std::string, std::less<>> fields;  // extra fields added by adapters
    std::string exception;  // description of the exception being handled, empty when none
};

}  // namespace nvhw
