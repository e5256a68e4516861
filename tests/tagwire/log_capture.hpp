#pragma once

#include <algorithm>
#include <string>

#include "nvhw/cameras/log_capture.hpp"
#include "tagwire/utils/logging.hpp"

namespace tagwire::testing {

// Collects the lines "<LEVEL> <message>" of one driver logger while it lives, with the
// driver's tree opened down to DEBUG.
class LogCapture : public nvhw::cameras::testing::LogCapture {
  public:
    explicit LogCapture(std::string_view component)
        : nvhw::cameras::testing::LogCapture(get_logger(component)) {
        set_log_level(nvhw::Level::DEBUG);
    }
    ~LogCapture() { set_log_level(nvhw::Level::INFO); }

    std::size_t count_starting(const std::string& prefix) const {
        const auto all = lines();
        return std::ranges::count_if(all, [&](const auto& l) { return l.starts_with(prefix); });
    }
};

}  // namespace tagwire::testing
