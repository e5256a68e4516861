#include "lv/validation_error.hpp"

#include <utility>

namespace lv {
namespace {

Json location_json(const Location& loc) {
    Json parts = Json::array();
    for (const auto& part : loc) {
        std::visit([&](const auto& value) { parts.push_back(value); }, part);
    }
    return parts;
}

// One line for logs and for the models' own replies, e.g.
// "2 validation errors for ActionRequest: body.url: Field required [missing]; ...".
std::string summary(std::string_view record_name, const std::vector<FieldError>& errors) {
    std::string text = std::to_string(errors.size()) +
                       (errors.size() == 1 ? " validation error for " : " validation errors for ");
    text += record_name;
    const char* separator = ": ";
    for (const auto& error : errors) {
        text += separator;
        separator = "; ";
        if (!error.loc.empty()) text += location_text(error.loc) + ": ";
        text += error.msg + " [" + error.type + "]";
    }
    return text;
}

}  // namespace

std::string location_text(const Location& loc) {
    std::string text;
    for (const auto& part : loc) {
        if (!text.empty()) text += '.';
        if (const auto* key = std::get_if<std::string>(&part)) {
            text += *key;
        } else {
            text += std::to_string(std::get<std::size_t>(part));
        }
    }
    return text;
}

ValidationError::ValidationError(std::string_view record_name, std::vector<FieldError> errors)
    : std::invalid_argument(summary(record_name, errors)), errors_(std::move(errors)) {}

RefusalAnswer refusal_answer(const ValidationError& refusal) {
    Json detail = Json::array();
    for (const auto& error : refusal.errors()) {
        detail.push_back(
            {{"loc", location_json(error.loc)}, {"msg", error.msg}, {"type", error.type}});
    }
    return {VALIDATION_REFUSAL_STATUS, {{"detail", std::move(detail)}}};
}

}  // namespace lv
