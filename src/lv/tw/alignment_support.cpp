/*
 * Gives the alignment steps their common ways to log, tell the user, wait and question the
 * controller. A stop request becomes a CANCELLED exception in check_stop, which pause calls
 * between short sleeps, so waits built on pause can be interrupted too. Both camera helpers go
 * through query_status, so a reply without the expected key ends them with an exception at once
 * instead of counting as another attempt.
 */
#include "lv/tw/alignment_support.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>
#include <thread>

#include "lv/tw/packet_format.hpp"
#include "lv/tw/replies.hpp"
#include "nvhw/logging.hpp"

namespace lv::tw::alignment {

const nvhw::LoggerBase& logger(const AlignmentContext& context) {
    if (context.logger) return *context.logger;
    // Fetched on the first call without a context logger and kept, so the returned reference stays
    // valid after the call.
    static const std::shared_ptr<nvhw::Logger> unit_logger = nvhw::get_logger("K58640");
    return *unit_logger;
}

void tell(const AlignmentContext& context, const std::string& message) {
    if (context.set_message) context.set_message(message);
}

void check_stop(const AlignmentContext& context) {
    if (context.stop_requested && context.stop_requested()) {
        throw TWCtrlException(CANCELLED_MESSAGE, ErrorCode::CANCELLED);
    }
}

void pause(const AlignmentContext& context, std::chrono::milliseconds duration) {
    const auto end = std::chrono::steady_clock::now() + duration;
    for (auto now = std::chrono::steady_clock::now(); now < end;
         now = std::chrono::steady_clock::now()) {
        check_stop(context);
        // Sleeps the shorter of STOP_CHECK and the time left: a 120 ms pause sleeps about 50, 50
        // and 20 ms.
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(STOP_CHECK, end - now));
    }
    // Catches a stop made during the last sleep, and one pending when the duration is zero and the
    // loop never ran.
    check_stop(context);
}

void frames_missing(const AlignmentContext& context, std::string_view why) {
    logger(context).error("{}", why);
    throw TWCtrlException(COM_ERROR_MESSAGE, ErrorCode::COM_ERROR);
}

nlohmann::json query_status(const AlignmentContext& context, int group, std::string_view key) {
    auto reply = context.arduino.send_packet({{"read", static_cast<double>(group)}});
    if (!reply || !reply->contains(std::string(key))) {
        throw std::runtime_error(
            fmt::format("The controller's status group {} did not report {}: {}", group, key,
                        reply ? reply->dump() : "no reply"));
    }
    return std::move(*reply);
}

void set_camera_speed(const AlignmentContext& context, double speed) {
    // send_packet applies wire_value before sending, so the report is compared with the converted
    // speed, not the one asked for.
    const double sent = wire_value(speed);
    for (int attempt = 0;; ++attempt) {
        const auto status = query_status(context, 1, "zs");
        if (reply_number(status, "zs") == sent) return;
        // Tested after the query, so the last send is still read back: a limit of 3 allows three
        // sends and four queries. A speed that already matches is not sent.
        if (attempt == context.limits.speed_attempts) {
            throw std::runtime_error(
                fmt::format("The controller reports the camera speed {} after {} sends of {}",
                            status["zs"].dump(), attempt, speed));
        }
        check_stop(context);
        context.arduino.send_packet({{"zs", speed}});
    }
}

void wait_for_camera_to_stop(const AlignmentContext& context) {
    for (int poll = 0; poll < context.limits.camera_motion_polls; ++poll) {
        if (!reply_flag(query_status(context, 3, "zmov"), "zmov")) return;
        pause(context, context.limits.camera_motion_poll_pause);
    }
    throw std::runtime_error(
        fmt::format("The controller still reports the camera moving after {} looks",
                    context.limits.camera_motion_polls));
}

}  // namespace lv::tw::alignment
