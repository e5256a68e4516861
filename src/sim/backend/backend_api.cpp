/*
 * Answers requests to the simulated backend without touching the network. answer() records the
 * request, then gives the answer of the current failure mode or, when there is none, passes it to
 * answer_healthy(), which looks up units or submits stones. One mutex guards the units, behaviour,
 * stones and record. answer() holds it until the response is built, so the private methods rely on
 * it being held and must not lock it again. A delay is handed back in the Outcome for the caller
 * to carry out; nothing here waits.
 */
#include "sim/backend/backend_api.hpp"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "bounded_json/parse.hpp"

namespace sim::backend {
namespace {

using nlohmann::ordered_json;
namespace http = web::http;

constexpr std::string_view units_endpoint = "lvi/get_units_config";

web::Response detail(http::status status, std::string text) {
    return web::json_response(status, {{"detail", std::move(text)}});
}

// Compares the scheme without regard to case but the token exactly: "bearer abc" gives the token
// "abc". A header of just "Bearer " is refused by the length check, even when any token will do.
bool accepts(const web::Request& request, const std::optional<std::string>& accepted_token) {
    const auto header = request[http::field::authorization];
    const std::string_view value(header.data(), header.size());
    constexpr std::string_view scheme = "Bearer ";
    // The length is tested first because std::equal reads as many characters from the value as the
    // scheme has, and would run past the end of a shorter header.
    if (value.size() <= scheme.size() || !std::equal(scheme.begin(), scheme.end(), value.begin(),
                                                     [](unsigned char a, unsigned char b) {
                                                         return std::tolower(a) == std::tolower(b);
                                                     })) {
        return false;
    }
    const std::string_view token = value.substr(scheme.size());
    return !accepted_token || token == *accepted_token;
}

// An empty list passes; a missing key, a value that is no array or a single item that is not a
// string fails.
bool is_text_list(const ordered_json& body, const char* key) {
    const auto list = body.find(key);
    return list != body.end() && list->is_array() &&
           std::all_of(list->begin(), list->end(),
                       [](const ordered_json& item) { return item.is_string(); });
}

// Covers the modes whose answer is a fixed response. The last three have none: answer() handles
// them itself, so reaching the throw means a new mode was not given a case. answer_healthy() also
// uses the unauthorized answer for a token it refuses.
web::Response failure_answer(Failure failure) {
    switch (failure) {
        case Failure::unauthorized:
            return detail(http::status::unauthorized, "Invalid or missing bearer token.");
        case Failure::forbidden:
            return detail(http::status::forbidden,
                          "You do not have permission to perform this action.");
        case Failure::server_error:
            return detail(http::status::internal_server_error, "Internal server error.");
        case Failure::not_json:
            return web::text_response(http::status::ok,
                                      "<!doctype html>\n<title>Maintenance</title>\n"
                                      "<p>The service is down for maintenance.</p>\n",
                                      "text/html; charset=utf-8");
        case Failure::not_utf8:
            return web::text_response(http::status::ok,
                                      "\xFF\xFEMaintenance: back at 10\xB0\xC3(\n", "text/plain");
        case Failure::none:
        case Failure::redirect_loop:
        case Failure::dropped:
            break;
    }
    throw std::logic_error("no failure answer");
}

// A 307 keeps the method and the body, so a client that follows it asks the same again.
web::Response redirect_back(const std::string& path) {
    auto response = web::redirect(path);
    response.result(http::status::temporary_redirect);
    return response;
}

}  // namespace

BackendApi::BackendApi(std::string base_path, UnitTable units,
                       std::optional<std::string> accepted_token)
    : base_path_(std::move(base_path)),
      accepted_token_(std::move(accepted_token)),
      units_(std::move(units)) {
    // Tests the member because the parameter has already been moved from. A lone "/" passes, as it
    // both begins and ends with the slash.
    if (!base_path_.starts_with('/') || !base_path_.ends_with('/')) {
        throw std::invalid_argument("the base path begins and ends with \"/\"");
    }
}

Outcome BackendApi::answer(const web::Request& request, const std::string& path) {
    // With the base path "/v2/", the path "/v2/lvi/get_units_config" leaves
    // "lvi/get_units_config". The prefix is cut off by length and not compared, so the caller must
    // pass paths under the base path. The min gives a shorter path an empty endpoint, where substr
    // would otherwise throw.
    const std::string endpoint = path.substr(std::min(path.size(), base_path_.size()));
    const bool authorized = accepts(request, accepted_token_);
    ordered_json body = bounded_json::parse<ordered_json>(request.body(), false);
    // A body that does not parse goes on as null: it is recorded that way and fails the object
    // check in lookup_units().
    if (body.is_discarded()) body = nullptr;

    // The token check and the parsing above need no lock, since they use the request and a const
    // member.
    std::lock_guard lock(mutex_);
    requests_.push_back({std::string(request.method_string()), path, authorized, body});
    // Each call adds one entry and removes at most one, so the record stays within the limit: the
    // 101st request pushes out the first.
    if (requests_.size() > recorded_limit) requests_.pop_front();

    switch (behaviour_.failure) {
        case Failure::none:
            return {answer_healthy(request, endpoint, body, authorized), behaviour_.delay};
        case Failure::dropped:
            return {{}, behaviour_.delay, /*dropped=*/true};
        case Failure::redirect_loop:
            return {redirect_back(path), behaviour_.delay};
        default:
            return {failure_answer(behaviour_.failure), behaviour_.delay};
    }
}

web::Response BackendApi::answer_healthy(const web::Request& request, const std::string& endpoint,
                                         const ordered_json& body, bool authorized) {
    const auto action =
        std::find_if(action_endpoints.begin(), action_endpoints.end(),
                     [&](const ActionEndpoint& known) { return known.path == endpoint; });
    // The order of the checks decides the status: an unknown endpoint is 404 whatever the method,
    // a GET on a known one is 405 even without a token, and a POST without an accepted token is
    // 401.
    if (endpoint != units_endpoint && action == action_endpoints.end()) {
        return detail(http::status::not_found, "Not found.");
    }
    if (request.method() != http::verb::post) {
        return detail(http::status::method_not_allowed,
                      "Method \"" + std::string(request.method_string()) + "\" not allowed.");
    }
    if (!authorized) return failure_answer(Failure::unauthorized);
    // Without a matching action this can only be the units endpoint, as the first check turned
    // everything else away.
    if (action == action_endpoints.end()) return lookup_units(body);
    return submit(action->action, body);
}

web::Response BackendApi::lookup_units(const ordered_json& body) const {
    if (!body.is_object() || !is_text_list(body, "cameras") ||
        !is_text_list(body, "serial_devices")) {
        return detail(http::status::bad_request,
                      "The body is an object with the lists \"cameras\" and \"serial_devices\".");
    }
    // The checks above must come first: operator[] on a const object requires the key to exist,
    // and the conversion throws on an item that is not a string.
    return web::json_response(
        http::status::ok, units_.units_for(body["cameras"].get<std::vector<std::string>>(),
                                           body["serial_devices"].get<std::vector<std::string>>()));
}

web::Response BackendApi::submit(Action action, const ordered_json& body) {
    // A submission with errors returns before it reaches the stone registry, so it leaves no trace
    // there.
    if (auto errors = submission_errors(body); !errors.empty()) {
        return web::json_response(http::status::bad_request, {{"detail", "Invalid submission."},
                                                              {"errors", std::move(errors)}});
    }
    return web::json_response(http::status::ok, stones_.answer(action, body));
}

void BackendApi::set_behaviour(Behaviour behaviour) {
    std::lock_guard lock(mutex_);
    // Applies from the next request to take the lock; an Outcome already returned keeps its own
    // delay and answer.
    behaviour_ = behaviour;
}

Behaviour BackendApi::behaviour() const {
    std::lock_guard lock(mutex_);
    return behaviour_;
}

void BackendApi::set_units(UnitTable units) {
    std::lock_guard lock(mutex_);
    units_ = std::move(units);
}

std::vector<RecordedRequest> BackendApi::requests() const {
    std::lock_guard lock(mutex_);
    // Returns a copy, so the caller can read it unlocked while new requests arrive.
    return {requests_.begin(), requests_.end()};
}

void BackendApi::clear_requests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

}  // namespace sim::backend
