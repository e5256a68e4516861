#pragma once
// Base of the service's long-lived objects: gives the object its logger "nvhw.<name>".
//
// All objects of one logger name share that logger and its console handler, so a formatter
// assigned through one of them shows in the console output of all.

#include <memory>
#include <string_view>
#include <utility>

#include "nvhw/log_formatter.hpp"
#include "nvhw/log_handler.hpp"
#include "nvhw/logger.hpp"

namespace nvhw {

class NVLoggedObject {
  public:
    // `logger_name` is the class name of the derived class ("K47310"); it must not be empty.
    explicit NVLoggedObject(std::string_view logger_name);
    virtual ~NVLoggedObject() = default;

    // The object's logger, or the adapter around it once add_log_adapter was called.
    std::shared_ptr<LoggerBase> logger;

    // Makes `logger` an Adapter built from the object's logger and `args` (usually the object).
    template <class Adapter, class... Args>
    void add_log_adapter(Args&&... args) {
        logger = std::make_shared<Adapter>(object_logger_, std::forward<Args>(args)...);
    }

    // The formatter of the object's console handler.
    std::shared_ptr<const LogFormatter> log_formatter() const;
    // Gives the console handler a formatter of its own, which later configure_logging calls keep.
    void log_formatter(std::shared_ptr<const LogFormatter> formatter);

  private:
    std::shared_ptr<Logger> object_logger_;
    std::shared_ptr<StreamHandler> console_handler_;
};

}  // namespace nvhw
