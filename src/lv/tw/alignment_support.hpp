#pragma once
// What the steps of the alignment share: its logger and messages, stop checks, bounded waits
// for the workers' results, and the controller's status queries.

#include <fmt/format.h>

#include <chrono>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lv/tw/alignment.hpp"
#include "lv/tw/blocking_queue.hpp"
#include "lv/tw/tw_ctrl_exception.hpp"

namespace lv::tw::alignment {

// How often a wait looks at the stop request.
inline constexpr std::chrono::milliseconds STOP_CHECK{50};

const nvhw::LoggerBase& logger(const AlignmentContext& context);
void tell(const AlignmentContext& context, const std::string& message);

// Throws TWCtrlException CANCELLED once the unit is asked to stop.
void check_stop(const AlignmentContext& context);
// Waits, noticing a stop request.
void pause(const AlignmentContext& context, std::chrono::milliseconds duration);

// The frames of a pass went missing: logs why and throws TWCtrlException COM_ERROR.
[[noreturn]] void frames_missing(const AlignmentContext& context, std::string_view why);

// The next `count` results in order, waiting up to the limits' result_wait for each. Throws
// TWCtrlException COM_ERROR when one does not come, CANCELLED on a stop request.
template <class T>
std::vector<T> take_results(const AlignmentContext& context, BlockingQueue<T>& queue,
                            std::size_t count, std::string_view what) {
    std::vector<T> results;
    results.reserve(count);
    while (results.size() < count) {
        const auto deadline = std::chrono::steady_clock::now() + context.limits.result_wait;
        std::optional<T> result;
        while (!result) {
            check_stop(context);
            if (std::chrono::steady_clock::now() >= deadline) {
                frames_missing(context, fmt::format("Only {} of {} {} measures came",
                                                    results.size(), count, what));
            }
            result = queue.take_for(STOP_CHECK);
        }
        results.push_back(std::move(*result));
    }
    return results;
}

// The controller's reply to a query of one status group, with `key` in it; throws
// std::runtime_error without.
nlohmann::json query_status(const AlignmentContext& context, int group, std::string_view key);

// Sets the camera's speed until the controller reports it, a few times at most; throws
// std::runtime_error when it never does.
void set_camera_speed(const AlignmentContext& context, double speed);
// Polls until the controller no longer reports the camera moving, a few times at most; throws
// std::runtime_error when it always does.
void wait_for_camera_to_stop(const AlignmentContext& context);

}  // namespace lv::tw::alignment
