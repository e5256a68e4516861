#include <gtest/gtest.h>

#include "standin_fixture.hpp"

namespace sim::backend::testing {
namespace {

// A Quellmark registration body as the service posts it.
ordered_json submission(ordered_json id, std::string stone_type = "diamond") {
    return {{"deviceType", "K47310"},
            {"ID", std::move(id)},
            {"deviceID", "CAM-Q"},
            {"exposure", 12800.0},
            {"imageBase64",
             "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAAAAAA6fptVAAAACklEQVR4nGNgAAAAAgAB4iG8MwAAAABJRU5Er"
             "kJggg=="},
            {"LVserviceVersion", "4.3.2"},
            {"timestamp", 1714651387.412},
            {"stoneType", std::move(stone_type)},
            {"shape", "unknown"},
            {"firstRegistration", true},
            {"secondRegistration", nullptr}};
}

ordered_json answer_of(const Reply& reply) {
    EXPECT_EQ(reply.status, 200) << reply.body;
    return ordered_json::parse(reply.body);
}

using Submissions = StandinTest;

TEST_F(Submissions, AuthenticationAndIdentificationFollowTheRegistrations) {
    EXPECT_EQ(
        answer_of(post("LVI/authenticate/", submission("tx-1"))),
        (ordered_json{{"ID", "tx-1"}, {"status", "not_registered"}, {"authenticated", false}}));
    EXPECT_EQ(
        answer_of(post("LVI/identify/", submission("tx-2"))),
        (ordered_json{
            {"ID", "tx-2"}, {"status", "not_found"}, {"identified", false}, {"match", nullptr}}));

    EXPECT_EQ(answer_of(post("LVI/register/", submission("tx-1"))),
              (ordered_json{{"ID", "tx-1"}, {"status", "registered"}, {"stoneType", "diamond"}}));
    post("LVI/register/", submission("tx-3", "ruby"));

    EXPECT_EQ(answer_of(post("LVI/authenticate/", submission("tx-1")))["authenticated"], true);
    EXPECT_EQ(answer_of(post("LVI/identify/", submission("tx-4")))["match"], "tx-1");
    EXPECT_EQ(answer_of(post("LVI/identify/", submission("tx-5", "ruby")))["match"], "tx-3");
}

TEST_F(Submissions, TransactionWithoutIdIsAnsweredButNotRemembered) {
    EXPECT_EQ(answer_of(post("LVI/register/", submission(nullptr)))["ID"], nullptr);
    EXPECT_EQ(answer_of(post("LVI/authenticate/", submission(nullptr)))["authenticated"], false);
    EXPECT_EQ(answer_of(post("LVI/identify/", submission("tx-9")))["identified"], false);
}

TEST_F(Submissions, AlignmentInstrumentBodyEndsAfterShape) {
    auto body = submission("tx-7");
    body.erase("firstRegistration");
    body.erase("secondRegistration");
    body["deviceType"] = "K58640";
    EXPECT_EQ(answer_of(post("LVI/register/", body))["status"], "registered");
}

TEST_F(Submissions, RefusalNamesEveryFailingKey) {
    auto body = submission("tx-1");
    body.erase("deviceID");
    body["exposure"] = "12800";
    body["imageBase64"] = "/9j/4AAQSkZJRg==";  // a JPEG
    body["ID"] = 17;
    body["firstRegistration"] = "yes";
    const auto reply = post("LVI/register/", body);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(ordered_json::parse(reply.body)["errors"],
              (ordered_json{{"ID", "must be text or null"},
                            {"deviceID", "missing"},
                            {"exposure", "must be a number"},
                            {"imageBase64", "must be a Base64-encoded PNG image"},
                            {"firstRegistration", "must be true, false or null"}}));

    EXPECT_EQ(post("LVI/identify/", ordered_json::array()).status, 400);
}

TEST_F(Submissions, EveryEndpointWantsABearerToken) {
    struct Case {
        std::optional<std::string> authorization;
        long status;
    };
    const Case cases[] = {
        {std::nullopt, 401},
        {"Bearer", 401},
        {"Bearer ", 401},
        {std::string("Basic ") + bearer_token, 401},
        {std::string("bearer ") + bearer_token, 200},
    };
    std::vector<bool> expected_authorized;
    for (const char* endpoint : {"LVI/register/", "LVI/authenticate/", "LVI/identify/"}) {
        for (const auto& [authorization, status] : cases) {
            const auto reply = post(endpoint, submission("tx-1"), authorization);
            EXPECT_EQ(reply.status, status) << endpoint << " " << authorization.value_or("(none)");
            expected_authorized.push_back(status == 200);
        }
    }
    std::vector<bool> recorded_authorized;
    for (const auto& request : backend.requests())
        recorded_authorized.push_back(request.authorized);
    EXPECT_EQ(recorded_authorized, expected_authorized);
}

StandinOptions expecting_token() {
    StandinOptions options;
    options.accepted_token = bearer_token;
    return options;
}

class AcceptedToken : public StandinTest {
  protected:
    AcceptedToken() : StandinTest(expecting_token()) {}
};

TEST_F(AcceptedToken, OnlyThatTokenGetsThrough) {
    EXPECT_EQ(post("LVI/register/", submission("tx-1"), "Bearer another-token").status, 401);
    EXPECT_EQ(post("LVI/register/", submission("tx-1")).status, 200);
    const auto received = backend.requests();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_FALSE(received[0].authorized);
    EXPECT_TRUE(received[1].authorized);
}

TEST_F(Submissions, UnknownPathsAndMethodsAreRefused) {
    EXPECT_EQ(post("LVI/register", submission("tx-1")).status, 404);  // no trailing "/"
    EXPECT_EQ(post("lvi/register/", submission("tx-1")).status, 404);
    EXPECT_EQ(send({.url = backend.base_url() + "LVI/register/", .method = "GET"}).status, 405);
    EXPECT_EQ(send({.url = backend.base_url() + "lvi/get_units_config", .method = "PUT"}).status,
              405);
}

}  // namespace
}  // namespace sim::backend::testing
