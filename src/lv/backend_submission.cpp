#include "lv/backend_submission.hpp"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "bounded_json/parse.hpp"
#include "lv/image_encoding.hpp"
#include "lv/version.hpp"
#include "nvhw/describe.hpp"
#include "nvhw/logging.hpp"
#include "nvhw/valid_utf8.hpp"
#include "sio/base64.hpp"
#include "web/target.hpp"

namespace lv {
namespace {

constexpr int PNG_COMPRESSION = 3;

std::shared_ptr<nvhw::Logger> tools_logger() { return nvhw::get_logger("lvs.lv.tools"); }

struct Answer {
    Json response;
    int status_code;
};

// The reason may quote the backend's reply, which need not be valid UTF-8.
Answer failure(std::string_view reason, int status_code) {
    return {Json{{"error", nvhw::valid_utf8(reason)}}, status_code};
}

int status_of(nvhw::HttpFailure failure) {
    switch (failure) {
        case nvhw::HttpFailure::timed_out:
            return 504;
        case nvhw::HttpFailure::no_connection:
            return 503;
        case nvhw::HttpFailure::broken_off:
            break;
    }
    return 502;
}

std::string png_base64(const cv::Mat& image) {
    const auto png = encode_png(image, PNG_COMPRESSION);
    return sio::base64_encode({reinterpret_cast<const char*>(png.data()), png.size()});
}

// The reply as parsed JSON with its status; a reply that is not JSON as its parse error with 500.
Answer answer_of(const nvhw::HttpResponse& reply) {
    try {
        return {bounded_json::parse<Json>(reply.body), static_cast<int>(reply.status_code)};
    } catch (const Json::parse_error& error) {
        return failure(error.what(), 500);
    }
}

// The backend's answer, or what stands in for it when there is none.
Answer exchange(const BackendCall& call, const nvhw::HttpTimeouts& timeouts) {
    const auto log = tools_logger();
    try {
        Json body = call.body;
        body["imageBase64"] = png_base64(call.image);
        Answer answer = answer_of(nvhw::post_json(web::percent_decode(call.url, false), body.dump(),
                                                  call.token, timeouts));
        log->debug("Response from backend: {}", nvhw::deferred_text([&answer] {
                       return answer.response.dump(-1, ' ', false, Json::error_handler_t::replace);
                   }));
        return answer;
    } catch (const ImageEncodingError& error) {
        log->error("Submission for action {} not sent: {}", call.action, error.what());
        return failure(error.what(), 500);
    } catch (const nvhw::HttpRequestError& error) {
        log->error("Submission for action {} got no answer: {}", call.action, error.what());
        return failure(error.what(), status_of(error.failure()));
    } catch (const std::invalid_argument& error) {
        // A broken percent escape or a token with a line break: the call cannot be made.
        log->error("Submission for action {} not sent: {}", call.action, error.what());
        return failure(error.what(), 503);
    } catch (const std::exception& error) {  // whatever else fails, the browser still hears
        log->error("Submission for action {} failed: {}", call.action, nvhw::describe(error));
        return failure(error.what(), 500);
    }
}

}  // namespace

std::string action_url(std::string_view backend_url, std::string_view action) {
    const auto entry = std::ranges::find(ACTION_ENDPOINTS, action, &ActionEndpoint::action);
    if (entry == ACTION_ENDPOINTS.end())
        throw std::invalid_argument("Unknown action kind: \"" + std::string(action) + "\"");
    return std::string(backend_url) + std::string(entry->endpoint);
}

Json submission_body(const SubmissionRecord& record) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto optional = [](const auto& value) { return value ? Json(*value) : Json(nullptr); };
    Json body{
        {"deviceType", record.device_type},
        {"ID", optional(record.transaction_id)},
        {"deviceID", record.device_id},
        {"exposure", record.exposure},
        {"imageBase64", nullptr},
        {"LVserviceVersion", SERVICE_VERSION},
        {"timestamp", std::chrono::duration<double>(now).count()},
        {"stoneType", record.stone_type},
        {"shape", "unknown"},
    };
    if (record.registrations) {
        body["firstRegistration"] = optional(record.registrations->first);
        body["secondRegistration"] = optional(record.registrations->second);
    }
    return body;
}

void post_to_backend(const BackendCall& call, const nvhw::HttpTimeouts& timeouts) {
    Answer answer = exchange(call, timeouts);
    if (call.status_emitter) {
        call.status_emitter("action_result", Json{{"response", std::move(answer.response)},
                                                  {"status_code", answer.status_code},
                                                  {"action", call.action}});
    }
}

}  // namespace lv
