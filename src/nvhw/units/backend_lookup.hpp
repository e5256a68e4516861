#pragma once
// Asking the product's backend which units the attached devices form.

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "nvhw/units/http_client.hpp"
#include "nvhw/units/json.hpp"

namespace nvhw {

// The backend gave no usable unit configuration: no answer, a status other than 200, or a
// reply that is not a list of unit entries. The message is "Backend unit lookup failed: "
// followed by the reason (e.g. "401 Unauthorized"), valid UTF-8, never the token.
class BackendLookupError : public std::runtime_error {
  public:
    explicit BackendLookupError(std::string_view reason);
};

// POSTs {"cameras": [...], "serial_devices": [...]} to `url` + "lvi/get_units_config" with the
// bearer `token` (without "Bearer "), and logs "Response from backend: <status> - <body>" at
// debug level on "nvhw.network". Returns the parsed body of a 200 reply, the list of unit
// entries as the backend gives it. Throws BackendLookupError for any other status, a reply that
// is not a JSON list, and a request that got no answer (a time-out too); std::invalid_argument
// for a token holding control characters.
Json fetch_unit_models_from_backend(std::string_view token, std::string_view url,
                                    const std::vector<std::string>& cameras_sn,
                                    const std::vector<std::string>& serials_sn,
                                    const HttpTimeouts& timeouts = {});

}  // namespace nvhw
