#pragma once

// The parameter records of the Quellmark unit's actions and of its user input, each an
// extension of the stone type record.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "lv/json.hpp"
#include "lv/object_reader.hpp"
#include "lv/records.hpp"

namespace lv::ql {

// Parameters of "fp", the registration of a stone.
struct FPActionParams : StoneType {
    static constexpr std::string_view record_name = "FPActionParams";

    std::optional<bool> first_registration;
    std::optional<bool> second_registration;

    void read_fields(ObjectReader& reader);
};

// Parameters of "auth", the authentication of a registered stone.
struct AuthActionParams : StoneType {
    static constexpr std::string_view record_name = "AuthActionParams";
};

// Parameters of "id", the identification of a stone.
struct IdActionParams : StoneType {
    static constexpr std::string_view record_name = "IdActionParams";
};

using ActionParams = std::variant<FPActionParams, AuthActionParams, IdActionParams>;

// The parameters of an action of kind `action` (lower case). Throws ValidationError for
// parameters that fail their record, ActionRequestError for an action kind other than "fp",
// "auth" and "id" or for a request without parameters.
ActionParams parse_action_params(std::string_view action, const std::optional<Json>& params);

// The stone type of any action's parameters.
const std::string& stone_type_of(const ActionParams& params);

// What the browser sends the selected Quellmark unit: its stone type.
struct UserInput : StoneType {
    static constexpr std::string_view record_name = "UserInput";

    std::string unit;

    void read_fields(ObjectReader& reader);
};

}  // namespace lv::ql
