// The unit lookup against the stand-in backend on loopback.

#include "nvhw/units/backend_lookup.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>

#include "log_capture.hpp"
#include "sim/backend/standin_backend.hpp"
#include "support/bearer_token.hpp"
#include "support/loopback_socket.hpp"

namespace nvhw::testing {
namespace {

using sim::backend::Behaviour;
using sim::backend::Failure;

using support::bearer_token;

const Json table = Json::parse(R"([
    {"serial_number": "PRB1-0001", "hardware": {"cameras_sn": ["CAM1"], "serials_sn": [], "exposure": 1000}},
    {"serial_number": "PRB1-0002", "hardware": {"serials_sn": ["TAG1A"]}}
])");

sim::backend::StandinOptions standin_options() {
    sim::backend::StandinOptions options;
    options.units = sim::backend::UnitTable(table);
    options.accepted_token = bearer_token;
    return options;
}

// A loopback port on which nothing listens, for the whole run.
std::uint16_t closed_port() {
    static const LoopbackSocket refusing;
    return refusing.port();
}

class BackendLookup : public LogCaptureTest {
  protected:
    BackendLookup() : LogCaptureTest("network") {}

    Json fetch(const std::vector<std::string>& cameras, const std::vector<std::string>& serials,
               std::string_view with_token = bearer_token, const HttpTimeouts& timeouts = {}) {
        return fetch_unit_models_from_backend(with_token, backend.base_url(), cameras, serials,
                                              timeouts);
    }

    sim::backend::StandinBackend backend{standin_options()};
};

TEST_F(BackendLookup, PostsTheSerialNumbersAndReturnsTheUnitsTheyForm) {
    EXPECT_EQ(fetch({"CAM1", "CAM9"}, {}), Json::array({table[0]}));
    EXPECT_EQ(fetch({}, {"TAG1A"}), Json::array({table[1]}));

    const auto requests = backend.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/v2/lvi/get_units_config");
    EXPECT_TRUE(requests[0].authorized);
    EXPECT_EQ(requests[0].body.dump(), R"({"cameras":["CAM1","CAM9"],"serial_devices":[]})");
    EXPECT_EQ(log->lines().front(),
              "DEBUG||Response from backend: 200 - " + Json::array({table[0]}).dump());
}

// The message of the lookup's failure; "no failure" when it returned.
std::string failure_of(const std::function<void()>& lookup) {
    try {
        lookup();
    } catch (const BackendLookupError& error) {
        return error.what();
    }
    return "no failure";
}

TEST_F(BackendLookup, AnyStatusButSuccessFailsNamingIt) {
    EXPECT_EQ(failure_of([&] { fetch({"CAM1"}, {}, "another-token"); }),
              "Backend unit lookup failed: 401 Unauthorized");
    const std::pair<Failure, std::string> cases[] = {
        {Failure::unauthorized, "401 Unauthorized"},
        {Failure::forbidden, "403 Forbidden"},
        {Failure::server_error, "500 Internal Server Error"},
    };
    for (const auto& [failure, reason] : cases) {
        backend.set_behaviour({.failure = failure});
        EXPECT_EQ(failure_of([&] { fetch({"CAM1"}, {}); }),
                  "Backend unit lookup failed: " + reason);
    }
    EXPECT_TRUE(log->lines().front().starts_with("DEBUG||Response from backend: 401 - "))
        << log->lines().front();
}

TEST_F(BackendLookup, NeverLogsTheToken) {
    fetch({"CAM1"}, {});
    backend.set_behaviour({.failure = Failure::unauthorized});
    failure_of([&] { fetch({"CAM1"}, {}); });
    ASSERT_EQ(log->lines().size(), 2u);
    for (const auto& line : log->lines())
        EXPECT_EQ(line.find(bearer_token), std::string::npos) << line;
}

TEST_F(BackendLookup, SuccessWithABodyThatIsNotJsonFails) {
    for (const Failure failure : {Failure::not_json, Failure::not_utf8}) {
        backend.set_behaviour({.failure = failure});
        const std::string reason = failure_of([&] { fetch({"CAM1"}, {}); });
        EXPECT_TRUE(reason.starts_with("Backend unit lookup failed: the reply is not JSON: "))
            << reason;
        EXPECT_NO_THROW(Json(reason).dump()) << "valid UTF-8, for the scan's answer";
        EXPECT_NO_THROW(Json(log->lines().back()).dump()) << "and for the log";
    }
}

TEST_F(BackendLookup, RequestWithoutAnAnswerFails) {
    const std::string unreachable = "http://127.0.0.1:" + std::to_string(closed_port()) + "/v2/";
    EXPECT_TRUE(failure_of([&] {
                    fetch_unit_models_from_backend(bearer_token, unreachable, {"CAM1"}, {});
                }).starts_with("Backend unit lookup failed: POST " + unreachable));

    backend.set_behaviour({.delay = std::chrono::seconds(5)});
    const std::string timed_out = failure_of([&] {
        fetch({"CAM1"}, {}, bearer_token,
              {.connect = std::chrono::seconds(1), .total = std::chrono::milliseconds(200)});
    });
    EXPECT_NE(timed_out.find("timed out"), std::string::npos) << timed_out;
    EXPECT_EQ(timed_out.find(bearer_token), std::string::npos) << timed_out;

    backend.set_behaviour({.failure = Failure::redirect_loop});
    const std::string redirected = failure_of([&] { fetch({"CAM1"}, {}); });
    EXPECT_NE(redirected.find("redirects"), std::string::npos) << redirected;
    EXPECT_EQ(backend.requests().size(), MAX_REDIRECTS + 2);  // the timed-out one, then the loop
    EXPECT_TRUE(log->lines().empty());
}

TEST_F(BackendLookup, RefusesATokenThatWouldAddHeaders) {
    EXPECT_THROW(fetch({"CAM1"}, {}, "abc\r\nX-Injected: 1"), std::invalid_argument);
    EXPECT_TRUE(backend.requests().empty());
}

}  // namespace
}  // namespace nvhw::testing
