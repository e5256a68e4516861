#include "lv/action_outcome.hpp"

#include "lv/validation_error.hpp"

namespace lv {

void emit_action_result(const nvhw::StatusEmitter& emitter, const std::string& action,
                        int status_code, const nvhw::Json& response) {
    if (!emitter) return;
    emitter("action_result",
            nvhw::Json{{"response", response}, {"status_code", status_code}, {"action", action}});
}

void report_action_failure(const nvhw::LoggerBase& log, const nvhw::StatusEmitter& emitter,
                           const std::string& action, int status_code, const std::string& error) {
    log.error("Action {} ended with {}: {}", action, status_code, error);
    emit_action_result(emitter, action, status_code, {{"error", error}});
}

nvhw::UnitReply refuse_action_request(const nvhw::LoggerBase& log, const std::exception& error) {
    log.error("Error processing action request: {}", error.what());
    const bool invalid_data = dynamic_cast<const ValidationError*>(&error) != nullptr;
    return {nvhw::Json{{"message", (invalid_data ? "Invalid action request data: "
                                                 : "Error processing action request: ") +
                                       std::string(error.what())}},
            400};
}

}  // namespace lv
