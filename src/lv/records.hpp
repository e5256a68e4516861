#pragma once
// The request records shared by the routes and the unit models, validated from the front end's
// JSON. Records are plain values: after validation their fields may be read and replaced.

#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "lv/json.hpp"
#include "lv/object_reader.hpp"

namespace lv {

// The stone types, lower case, in the order a refusal lists them.
inline constexpr std::array<std::string_view, 5> STONE_TYPES{"diamond", "ruby", "sapphire",
                                                             "emerald", "cubic zirconia"};

// Base of the requests that reach the backend.
struct AuthModel {
    static constexpr std::string_view record_name = "AuthModel";

    std::string url;  // backend base URL, ending with "/"
    std::optional<std::string>
        token;  // bearer token; the action route sets it from the request header

    void read_fields(ObjectReader& reader);
    // Carries the token: never log it.
    Json to_json() const;
};

// Base of the models' parameter and user-input records.
struct StoneType {
    static constexpr std::string_view record_name = "StoneType";

    std::string stoneType = "diamond";  // one of STONE_TYPES; matched without regard to case

    void read_fields(ObjectReader& reader);
    Json to_json() const;
};

// Body of the cancel route.
struct CancelRequest {
    static constexpr std::string_view record_name = "CancelRequest";

    std::string serial_number;

    void read_fields(ObjectReader& reader);
    Json to_json() const;
};

// Body of the action route.
struct ActionRequest : AuthModel {
    static constexpr std::string_view record_name = "ActionRequest";

    std::string serial_number;  // the unit that is to act
    std::string action;         // the action's code, lower case; each model checks its own
    std::optional<std::string>
        transaction_id;          // the front end's id under which results are reported
    std::optional<Json> params;  // a JSON object; each model validates its own parameters

    void read_fields(ObjectReader& reader);
    // Keys in the order url, token, serial_number, action, transaction_id, params. Carries the
    // token.
    Json to_json() const;
};

// An action request a unit cannot take for a reason other than its parameters' values.
class ActionRequestError : public std::invalid_argument {
  public:
    using std::invalid_argument::invalid_argument;
};

// An action's params validated as the model's `Params` record, failures located under
// "params". Throws ActionRequestError for a request without parameters.
template <class Params>
Params parse_params(const std::optional<Json>& params) {
    if (!params) throw ActionRequestError("The action request carries no parameters");
    return parse<Params>(*params, {"params"});
}

// Reply of the hardware-scan route.
struct ScanHardwareResponse {
    static constexpr std::string_view record_name = "ScanHardwareResponse";

    std::vector<std::string> units;  // serial numbers of the units the service holds

    void read_fields(ObjectReader& reader);
    Json to_json() const;
};

}  // namespace lv
