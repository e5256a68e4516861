#include "nvhw/units/backend_lookup.hpp"

#include "bounded_json/parse.hpp"
#include "nvhw/logging.hpp"

namespace nvhw {

Json fetch_unit_models_from_backend(std::string_view token, std::string_view url,
                                    const std::vector<std::string>& cameras_sn,
                                    const std::vector<std::string>& serials_sn,
                                    const HttpTimeouts& timeouts) {
    const Json request{{"cameras", cameras_sn}, {"serial_devices", serials_sn}};
    const HttpResponse response =
        post_json(std::string(url) + "lvi/get_units_config", request.dump(), token, timeouts);
    get_logger("network")->debug("Response from backend: {} - {}", response.status_code,
                                 response.body);
    if (response.status_code != 200) return Json::array();
    try {
        return bounded_json::parse<Json>(response.body);
    } catch (const Json::parse_error& error) {
        throw BackendReplyError(std::string("The backend's unit configuration is not JSON: ") +
                                error.what());
    }
}

}  // namespace nvhw
