#pragma once
// Asking the product's backend which units the attached devices form.

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "nvhw/units/http_client.hpp"
#include "nvhw/units/json.hpp"

namespace nvhw {

// A status 200 reply whose body is not JSON. (A request that got no answer at all throws
// HttpRequestError.)
class BackendReplyError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// POSTs {"cameras": [...], "serial_devices": [...]} to `url` + "lvi/get_units_config" with the
// bearer `token` (without "Bearer "), and logs "Response from backend: <status> - <body>" at
// debug level on "nvhw.network". Returns the parsed body of a 200 reply, the list of unit
// entries as the backend gives it, and an empty list for any other status. A time-out fails
// like any request that got no answer.
Json fetch_unit_models_from_backend(std::string_view token, std::string_view url,
                                    const std::vector<std::string>& cameras_sn,
                                    const std::vector<std::string>& serials_sn,
                                    const HttpTimeouts& timeouts = {});

}  // namespace nvhw
