#pragma once
// What the stand-in backend answers, apart from the network: the unit lookup, the stone
// submissions, the failure modes and the record of requests. Thread-safe.

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "sim/backend/behaviour.hpp"
#include "sim/backend/submissions.hpp"
#include "sim/backend/unit_table.hpp"
#include "web/responses.hpp"

namespace sim::backend {

// A request as the stand-in received it. The bearer token itself is never kept.
struct RecordedRequest {
    std::string method;
    std::string path;
    bool authorized = false;      // an accepted bearer token came with it
    nlohmann::ordered_json body;  // null when the body is not JSON
};

struct Outcome {
    web::Response response;
    std::chrono::milliseconds delay{0};  // how long to hold the answer back
    bool dropped = false;                // close the connection instead of answering
};

class BackendApi {
  public:
    // `base_path` begins and ends with "/"; without `accepted_token` any bearer token is
    // accepted. Throws std::invalid_argument for a malformed base path.
    BackendApi(std::string base_path, UnitTable units, std::optional<std::string> accepted_token);

    const std::string& base_path() const { return base_path_; }

    // Answers a request whose path lies under the base path, and records it.
    Outcome answer(const web::Request& request, const std::string& path);

    void set_behaviour(Behaviour behaviour);
    Behaviour behaviour() const;
    void set_units(UnitTable units);
    // The latest requests, oldest first.
    std::vector<RecordedRequest> requests() const;
    void clear_requests();

    static constexpr std::size_t recorded_limit = 100;

  private:
    web::Response answer_healthy(const web::Request& request, const std::string& endpoint,
                                 const nlohmann::ordered_json& body, bool authorized);
    web::Response lookup_units(const nlohmann::ordered_json& body) const;
    web::Response submit(Action action, const nlohmann::ordered_json& body);

    const std::string base_path_;
    const std::optional<std::string> accepted_token_;
    mutable std::mutex mutex_;
    UnitTable units_;
    Behaviour behaviour_;
    StoneRegistry stones_;
    std::deque<RecordedRequest> requests_;
};

}  // namespace sim::backend
