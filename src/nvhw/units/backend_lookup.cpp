#include "nvhw/units/backend_lookup.hpp"

#include <boost/beast/http/status.hpp>

#include "bounded_json/parse.hpp"
#include "nvhw/logging.hpp"
#include "nvhw/valid_utf8.hpp"

namespace nvhw {
namespace {

// "401 Unauthorized"; the bare number for a status without a standard reason phrase.
std::string status_text(long status_code) {
    namespace http = boost::beast::http;
    const std::string number = std::to_string(status_code);
    if (status_code < 0 || status_code > 999) return number;
    const http::status status = http::int_to_status(static_cast<unsigned>(status_code));
    if (status == http::status::unknown) return number;
    const auto reason = http::obsolete_reason(status);
    return number + " " + std::string(reason.data(), reason.size());
}

}  // namespace

BackendLookupError::BackendLookupError(std::string_view reason)
    : std::runtime_error("Backend unit lookup failed: " + valid_utf8(reason)) {}

Json fetch_unit_models_from_backend(std::string_view token, std::string_view url,
                                    const std::vector<std::string>& cameras_sn,
                                    const std::vector<std::string>& serials_sn,
                                    const HttpTimeouts& timeouts) {
    const Json request{{"cameras", cameras_sn}, {"serial_devices", serials_sn}};
    const HttpResponse response = [&] {
        try {
            return post_json(std::string(url) + "lvi/get_units_config", request.dump(), token,
                             timeouts);
        } catch (const HttpRequestError& error) {
            throw BackendLookupError(error.what());
        }
    }();
    get_logger("network")->debug("Response from backend: {} - {}", response.status_code,
                                 valid_utf8(response.body));
    if (response.status_code != 200) throw BackendLookupError(status_text(response.status_code));
    Json units;
    try {
        units = bounded_json::parse<Json>(response.body);
    } catch (const Json::parse_error& error) {
        throw BackendLookupError(std::string("the reply is not JSON: ") + error.what());
    }
    if (!units.is_array()) throw BackendLookupError("the reply is not a list of unit entries");
    return units;
}

}  // namespace nvhw
