#pragma once
// The submission of an action's image to the product's backend: the endpoint of each action
// kind, the record that goes with the image, and the call, whose answer reaches the browser
// as "action_result" ({"response": ..., "status_code": ..., "action": ...}).

#include <array>
#include <chrono>
#include <opencv2/core/mat.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "lv/json.hpp"
#include "nvhw/units/http_client.hpp"
#include "nvhw/units/unit.hpp"

namespace lv {

struct ActionEndpoint {
    std::string_view action;
    std::string_view endpoint;  // under the backend base URL
};

inline constexpr std::array<ActionEndpoint, 3> ACTION_ENDPOINTS{{
    {"fp", "LVI/register/"},
    {"auth", "LVI/authenticate/"},
    {"id", "LVI/identify/"},
}};

// The backend URL followed directly by the action's endpoint: no "/" is added or removed.
// Throws std::invalid_argument for an action kind outside ACTION_ENDPOINTS.
std::string action_url(std::string_view backend_url, std::string_view action);

// The registration flags of a Quellmark "fp" action; both none for its other actions.
struct Registrations {
    std::optional<bool> first{};
    std::optional<bool> second{};
};

// What the submission tells the backend besides the image.
struct SubmissionRecord {
    std::string device_type{};                    // the unit's model name
    std::optional<std::string> transaction_id{};  // of the action request
    std::string device_id{};                      // the camera's serial number
    double exposure = 0;                          // read back from the camera
    std::string stone_type{};
    std::optional<Registrations> registrations{};  // Quellmark units only
};

// The body: "deviceType", "ID", "deviceID", "exposure", "imageBase64" (null until posted),
// "LVserviceVersion", "timestamp" (now, seconds since the epoch), "stoneType", "shape"
// ("unknown"), then "firstRegistration" and "secondRegistration" when the record has
// registrations.
Json submission_body(const SubmissionRecord& record);

// Every call to the backend is bounded in time: a minute for the whole exchange.
inline constexpr nvhw::HttpTimeouts SUBMISSION_TIMEOUTS{.connect = std::chrono::seconds(10),
                                                        .total = std::chrono::seconds(60)};

// One submission, as the unit queues it on its posting worker.
struct BackendCall {
    std::string url;    // with percent escapes; decoded before posting
    std::string token;  // the caller's bearer token: never logged
    cv::Mat image;
    Json body;                           // from submission_body
    nvhw::StatusEmitter status_emitter;  // the unit's when the call was queued; may be empty
    std::string action;
};

// Encodes the image as PNG (compression 3) into the body's "imageBase64" (standard Base64),
// POSTs the body as JSON to the percent-decoded URL with the bearer token, and emits
// "action_result" with the answer through the call's emitter: the parsed JSON reply and
// its status, or {"error": <why>} with 500 for a reply that is not JSON. A call that gets
// no answer is logged as an error and emitted as {"error": <why>} with 504 when it timed
// out, 503 when no connection could be made (unreachable backend, unusable URL) and 502
// when the connection broke off; an image that cannot be encoded is not sent, and is
// logged and emitted so with 500, as is any other failure. Texts that quote the reply are
// made valid UTF-8. Throws only what the emitter throws.
void post_to_backend(const BackendCall& call,
                     const nvhw::HttpTimeouts& timeouts = SUBMISSION_TIMEOUTS);

}  // namespace lv
