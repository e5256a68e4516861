#pragma once
// What a camera unit tells the browser about an accepted action that ends without the
// backend's answer, and how it answers a request it cannot take.

#include <exception>
#include <string>

#include "nvhw/logger.hpp"
#include "nvhw/units/unit.hpp"

namespace lv {

// The error of an action that waited while its unit failed, shut down or was stopped.
inline constexpr const char* STOPPED_BEFORE_RUNNING =
    "The instrument stopped before the action could run.";

// Emits "action_result" {"response", "status_code", "action"} through `emitter`, if any.
void emit_action_result(const nvhw::StatusEmitter& emitter, const std::string& action,
                        int status_code, const nvhw::Json& response);

// Logs "Action <action> ended with <status_code>: <error>" as an error on `log` and emits the
// result with the response {"error": <error>}.
void report_action_failure(const nvhw::LoggerBase& log, const nvhw::StatusEmitter& emitter,
                           const std::string& action, int status_code, const std::string& error);

// Logs "Error processing action request: <error>" on `log` and gives the 400 reply:
// {"message": "Invalid action request data: <error>"} for a ValidationError, {"message":
// "Error processing action request: <error>"} for any other failure.
nvhw::UnitReply refuse_action_request(const nvhw::LoggerBase& log, const std::exception& error);

}  // namespace lv
