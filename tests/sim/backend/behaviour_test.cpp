#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "standin_fixture.hpp"

namespace sim::backend::testing {
namespace {

using namespace std::chrono_literals;

const ordered_json lookup{{"cameras", {"SIMQM0001"}}, {"serial_devices", ordered_json::array()}};

using FailureModes = StandinTest;

TEST_F(FailureModes, EachModeAnswersEveryEndpointItsWay) {
    struct Case {
        Failure failure;
        long status;
        bool json;
    };
    const Case cases[] = {
        {Failure::unauthorized, 401, true},
        {Failure::forbidden, 403, true},
        {Failure::server_error, 500, true},
        {Failure::not_json, 200, false},
        {Failure::not_utf8, 200, false},
        {Failure::redirect_loop, 307, false},  // back to where it was asked; this client stays
    };
    for (const auto& [failure, status, json] : cases) {
        backend.set_behaviour({failure});
        for (const char* endpoint : {"lvi/get_units_config", "LVI/register/", "LVI/identify/"}) {
            const auto reply = post(endpoint, lookup);
            EXPECT_EQ(reply.status, status) << failure_name(failure) << " " << endpoint;
            EXPECT_EQ(ordered_json::accept(reply.body), json) << reply.body;
        }
    }
    backend.set_behaviour({Failure::dropped});
    for (const char* endpoint : {"lvi/get_units_config", "LVI/identify/"}) {
        const auto reply = post(endpoint, lookup);
        EXPECT_EQ(reply.error, CURLE_GOT_NOTHING) << endpoint;
    }
    backend.set_behaviour({});
    EXPECT_EQ(post("lvi/get_units_config", lookup).status, 200);
    EXPECT_EQ(backend.requests().size(), 21u);  // failed requests are recorded too
}

TEST_F(FailureModes, SlowAnswerOutlastsAShortClientTimeout) {
    backend.set_behaviour({Failure::none, 2s});
    auto call = authorized_call(backend, "lvi/get_units_config", lookup);
    call.timeout = 200ms;
    const auto reply = send(call);
    EXPECT_EQ(reply.error, CURLE_OPERATION_TIMEDOUT);
}

TEST_F(FailureModes, SlowAnswerArrivesAfterItsDelay) {
    backend.set_behaviour({Failure::server_error, 150ms});
    const auto start = std::chrono::steady_clock::now();
    const auto reply = post("lvi/get_units_config", lookup);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
    EXPECT_EQ(reply.status, 500);
}

TEST_F(FailureModes, StoppingDoesNotWaitForHeldBackAnswers) {
    backend.set_behaviour({Failure::none, 60s});
    auto call = authorized_call(backend, "lvi/get_units_config", lookup);
    call.timeout = 30s;
    auto reply = std::async(std::launch::async, [&] { return send(call); });
    while (backend.requests().empty()) std::this_thread::yield();
    backend.stop();
    ASSERT_EQ(reply.wait_for(10s), std::future_status::ready);
    EXPECT_NE(reply.get().error, CURLE_OK);
}

TEST(StandinRecord, KeepsOnlyTheLatestRequests) {
    StandinBackend backend;
    const std::size_t sent = BackendApi::recorded_limit + 5;
    for (std::size_t i = 0; i < sent; ++i) {
        send({.url = backend.base_url() + "LVI/identify/", .body = std::to_string(i)});
    }
    const auto received = backend.requests();
    ASSERT_EQ(received.size(), BackendApi::recorded_limit);
    EXPECT_EQ(received.front().body, 5);
    EXPECT_EQ(received.back().body, sent - 1);
    backend.clear_requests();
    EXPECT_TRUE(backend.requests().empty());
}

TEST(StandinLog, NamesEachRequestButNeverItsToken) {
    std::mutex mutex;
    std::vector<std::string> lines;
    StandinOptions options;
    options.log = [&](std::string_view line) {
        std::lock_guard lock(mutex);
        lines.emplace_back(line);
    };
    StandinBackend backend(std::move(options));
    send(authorized_call(backend, "lvi/get_units_config", lookup));
    send({.url = backend.base_url() + "LVI/register/", .body = "{}"});

    std::lock_guard lock(mutex);
    EXPECT_EQ(lines, (std::vector<std::string>{"POST /v2/lvi/get_units_config -> 200",
                                               "POST /v2/LVI/register/ -> 401"}));
}

TEST(StandinOptions, OtherBasePathMovesTheApi) {
    StandinOptions options;
    options.base_path = "/api/";
    StandinBackend backend(std::move(options));
    EXPECT_EQ(backend.base_url(), "http://127.0.0.1:" + std::to_string(backend.port()) + "/api/");
    const auto reply = send(authorized_call(backend, "lvi/get_units_config", lookup));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(ordered_json::parse(reply.body)[0]["serial_number"], "K47310-0001");
}

TEST(StandinOptions, RefusesABasePathWithoutSlashesAndAPortInUse) {
    StandinOptions no_slash;
    no_slash.base_path = "v2";
    EXPECT_THROW(StandinBackend{std::move(no_slash)}, std::invalid_argument);

    StandinBackend first;
    StandinOptions same_port;
    same_port.port = first.port();
    EXPECT_ANY_THROW(StandinBackend{std::move(same_port)});
}

}  // namespace
}  // namespace sim::backend::testing
