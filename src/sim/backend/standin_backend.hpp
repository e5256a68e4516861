#pragma once
// A stand-in for the product's backend on loopback: the unit lookup and the stone
// submissions, with switchable failure modes, recording what it receives.
//
// Other processes steer it through control routes outside the API:
//   POST   /standin/behaviour  {"failure": "none", "delay_ms": 0}  sets the failure mode
//   GET    /standin/requests   the recorded requests, oldest first
//   DELETE /standin/requests   forgets them

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/backend/backend_api.hpp"
#include "sim/backend/behaviour.hpp"
#include "sim/backend/unit_table.hpp"

namespace web {
class Server;
}

namespace sim::backend {

struct StandinOptions {
    std::uint16_t port = 0;  // 0 picks a free port
    std::string base_path = "/v2/";
    UnitTable units = UnitTable::example();
    // When set, only this bearer token is accepted; otherwise any non-empty one is.
    std::optional<std::string> accepted_token;
    // Gets a line for each API request: method, path and answer status, never a token.
    std::function<void(std::string_view)> log;
};

class StandinBackend {
  public:
    // Serves on 127.0.0.1 right away; throws when the port cannot be bound.
    explicit StandinBackend(StandinOptions options = {});
    ~StandinBackend();
    StandinBackend(const StandinBackend&) = delete;
    StandinBackend& operator=(const StandinBackend&) = delete;

    std::uint16_t port() const;
    // "http://127.0.0.1:<port>" followed by the base path: what the service is given as
    // its backend base URL.
    std::string base_url() const;

    void set_behaviour(Behaviour behaviour) { api_.set_behaviour(behaviour); }
    Behaviour behaviour() const { return api_.behaviour(); }
    void set_units(UnitTable units) { api_.set_units(std::move(units)); }
    // The latest API requests (at most BackendApi::recorded_limit), oldest first.
    std::vector<RecordedRequest> requests() const { return api_.requests(); }
    void clear_requests() { api_.clear_requests(); }

    // Closes every connection; safe from any thread. The destructor stops too.
    void stop();

  private:
    class Api;
    void add_control_routes();

    BackendApi api_;
    const std::function<void(std::string_view)> log_;
    std::unique_ptr<web::Server> server_;  // last: stops before what its handlers use goes
};

}  // namespace sim::backend
