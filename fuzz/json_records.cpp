// The JSON the service reads from outside: bounded parsing, then every request record the
// routes and the units validate, as a request body and as an action's parameters. A record
// either validates or is refused with its failures; what validates writes back as JSON.
#include <cstdint>
#include <string>

#include "bounded_json/parse.hpp"
#include "lv/ql/ql_params.hpp"
#include "lv/records.hpp"
#include "lv/tw/tw_params.hpp"
#include "records.hpp"

namespace {

template <class Record>
void validate(std::string_view body) {
    try {
        lv::parse_body<Record>(body).to_json().dump();
    } catch (const lv::ValidationError& refusal) {
        refusal.what();
    }
}

template <class Parse>
void validate_params(const std::optional<lv::Json>& params, Parse parse) {
    try {
        parse(params);
    } catch (const lv::ValidationError&) {
    } catch (const lv::ActionRequestError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto body = fuzz::as_text(data, size);
    const auto json = bounded_json::parse<lv::Json>(body, false);
    if (!json.is_discarded()) json.dump();

    validate<lv::ActionRequest>(body);
    validate<lv::CancelRequest>(body);
    validate<lv::ScanHardwareResponse>(body);
    validate<lv::tw::TWActionRequest>(body);
    validate<lv::tw::UserInput>(body);
    validate<lv::ql::UserInput>(body);
    if (json.is_discarded()) return 0;
    const std::optional<lv::Json> params = json;
    validate_params(params, lv::tw::parse_align_params);
    for (const auto* action : {"fp", "auth", "id", "align", "other"}) {
        validate_params(params,
                        [action](const auto& p) { lv::ql::parse_action_params(action, p); });
    }
    return 0;
}
