#include "lv/ql/ql_params.hpp"

namespace lv::ql {

void FPActionParams::read_fields(ObjectReader& reader) {
    StoneType::read_fields(reader);
    first_registration = reader.optional_bool("first_registration");
    second_registration = reader.optional_bool("second_registration");
}

ActionParams parse_action_params(std::string_view action, const std::optional<Json>& params) {
    if (action == "fp") return parse_params<FPActionParams>(params);
    if (action == "auth") return parse_params<AuthActionParams>(params);
    if (action == "id") return parse_params<IdActionParams>(params);
    throw ActionRequestError("Unknown action '" + std::string(action) +
                             "': the unit performs fp, auth and id");
}

const std::string& stone_type_of(const ActionParams& params) {
    return std::visit([](const StoneType& stone) -> const std::string& { return stone.stoneType; },
                      params);
}

void UserInput::read_fields(ObjectReader& reader) {
    StoneType::read_fields(reader);
    unit = reader.required_text("unit");
}

}  // namespace lv::ql
