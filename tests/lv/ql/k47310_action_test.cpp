// The Quellmark unit's actions: acceptance and refusal, when they run, what reaches the
// backend and what comes back to the browser; and the user's stone type.

#include <fmt/format.h>

#include <atomic>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "k47310_fixture.hpp"
#include "lv/contours.hpp"
#include "sim/scene_renderer.hpp"
#include "sio/base64.hpp"
#include "support/unit_reply.hpp"

namespace lv::ql::testing {
namespace {

using Actions = QuellmarkUnitTest;

// UnitReply compares as a whole, so each assertion against this pins both the body and the 200.
const nvhw::UnitReply ACCEPTED{Json{{"message", "Action request accepted."}}, 200};

// The keys come out in the object's own iteration order, so comparing them with a list also pins
// their order. The body's list below is not alphabetical, so Json has to keep insertion order for
// it to match.
std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

struct ActionCase {
    const char* name;
    const char* action;  // as the browser sends it
    // An empty object still puts "params" into the request, with nothing chosen in it.
    Json params;
    const char* endpoint;
    const char* reported;  // the action kind "action_result" names
    Json body;             // what the submission carries besides its image, version and time
};

// GoogleTest prints a parameter through this operator, so a failure shows the case's name instead
// of raw bytes.
std::ostream& operator<<(std::ostream& out, const ActionCase& the) { return out << the.name; }

class EveryAction : public QuellmarkUnitTest, public ::testing::WithParamInterface<ActionCase> {};

// Follows one request from acceptance to the return to the preview. The request arrives while the
// stone is off centre, so it has to wait. Centring the stone releases it, after which the
// submission, the result event and the cleared transaction id are checked in turn.
TEST_P(EveryAction, RunsOnceTheStoneIsCentredAndReportsTheBackendsAnswer) {
    const ActionCase& the = GetParam();
    start_previewing();
    ASSERT_EQ(unit->handle_action_request(request(the.action, the.params, "tx-1")), ACCEPTED);

    // The witness proves that the loop took a step with the request pending. Without it, the empty
    // submission list could merely mean that the loop had not come round yet.
    const Event waiting = witness_step();
    EXPECT_EQ(waiting.payload["state"], "PREVIEW");
    EXPECT_EQ(waiting.payload["current_transaction_id"], "tx-1");
    EXPECT_TRUE(submissions().empty());

    put_stone(CENTRED);
    const auto result = events.wait_for(named("action_result"));
    ASSERT_TRUE(result);
    const auto received = submissions();
    // This must be an ASSERT, because received[0] is read straight after it.
    ASSERT_EQ(received.size(), 1u);
    EXPECT_TRUE(received[0].path.ends_with(the.endpoint)) << received[0].path;
    EXPECT_TRUE(received[0].authorized);
    Json body = received[0].body;
    // The full key list is compared before the varying fields are erased, so a missing, extra or
    // misplaced field still shows.
    EXPECT_EQ(keys_of(body),
              (std::vector<std::string>{"deviceType", "ID", "deviceID", "exposure", "imageBase64",
                                        "LVserviceVersion", "timestamp", "stoneType", "shape",
                                        "firstRegistration", "secondRegistration"}));
    // The version is pinned here because the loop below drops it together with the image and the
    // time, which have no fixed value to compare with.
    EXPECT_EQ(body["LVserviceVersion"], "4.3.2");
    for (const char* varying : {"imageBase64", "LVserviceVersion", "timestamp"})
        body.erase(varying);
    EXPECT_EQ(body, the.body);

    EXPECT_EQ(result->payload["status_code"], 200);
    EXPECT_EQ(result->payload["action"], the.reported);
    EXPECT_EQ(result->payload["response"]["ID"], "tx-1");
    EXPECT_EQ(keys_of(result->payload),
              (std::vector<std::string>{"response", "status_code", "action"}));

    // Its id shows until the unit leaves EXEC_ACTION, which also sends the status.
    const auto running = events.wait_for(status_in("EXEC_ACTION"));
    ASSERT_TRUE(running);
    EXPECT_EQ(running->payload["current_transaction_id"], "tx-1");
    // The result event is sent while the id still shows, so reading the status once here would
    // race with the unit's loop.
    EXPECT_TRUE(eventually([&] { return unit->status()["current_transaction_id"] == nullptr; }));
    // Back in the preview, which streams again.
    EXPECT_TRUE(reaches("READY"));
    EXPECT_TRUE(eventually([&] { return unit->stream() != nullptr; }));
}

// A registration flag that the request leaves out is expected as an explicit null, not as an
// absent key; the comparison would fail on either difference.
Json submission(const char* stone_type, double exposure, Json first, Json second) {
    return {{"deviceType", "K47310"},     {"ID", "tx-1"},
            {"deviceID", "SIMQM0001"},    {"exposure", exposure},
            {"stoneType", stone_type},    {"shape", "unknown"},
            {"firstRegistration", first}, {"secondRegistration", second}};
}

// The cases also cover normalising: "Sapphire" is submitted in lower case and "ID" is reported as
// "id". Without a stone type the submission says diamond and keeps the fixture's exposure of
// 10000, while sapphire and ruby raise it to 22500, which is 2.25 times as much.
INSTANTIATE_TEST_SUITE_P(
    K47310, EveryAction,
    ::testing::Values(ActionCase{"Register",
                                 "fp",
                                 {{"stoneType", "Sapphire"}, {"first_registration", true}},
                                 "/LVI/register/",
                                 "fp",
                                 submission("sapphire", 22500, true, nullptr)},
                      ActionCase{"Authenticate", "auth", Json::object(), "/LVI/authenticate/",
                                 "auth", submission("diamond", 10000, nullptr, nullptr)},
                      ActionCase{"IdentifyInUpperCase",
                                 "ID",
                                 {{"stoneType", "ruby"}},
                                 "/LVI/identify/",
                                 "id",
                                 submission("ruby", 22500, nullptr, nullptr)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Actions, SubmitsTheCapturedFrameUpsideDownAndCroppedToTheStone) {
    // Centred, but so high that the crop about the stone reaches past the top edge of the
    // frame, and once turned upside down past its bottom edge.
    const cv::Point2d high_in_the_circle{400, 220};
    start_previewing();
    ASSERT_EQ(unit->handle_action_request(request("id", Json::object(), "tx-1")), ACCEPTED);
    // The stone lies 300 - 220 = 80 camera pixels above the centre, which is 20 preview pixels and
    // so inside the allowed radius of 22. With its radius of 120 it reaches up to row 100.
    put_stone(high_in_the_circle);
    ASSERT_TRUE(events.wait_for(named("action_result")));

    const std::string png =
        sio::base64_decode(submissions().at(0).body["imageBase64"].get<std::string>());
    // IMREAD_UNCHANGED keeps the single channel of the PNG. The default flag would turn it into
    // three channels, and the type check below would fail.
    const cv::Mat submitted =
        cv::imdecode(std::vector<uchar>(png.begin(), png.end()), cv::IMREAD_UNCHANGED);
    // Rendering the same scene at the same sensor size and exposure gives the frame the unit
    // should have captured. The request names no stone type, so the exposure is still
    // BASE_EXPOSURE.
    const std::shared_ptr<const cv::Mat> frame = sim::SceneRenderer().render(
        camera->scene()->get(), {.sensor = {800, 600}, .exposure_time = BASE_EXPOSURE});
    cv::Mat upside_down;
    // Flip code 0 mirrors about the horizontal axis: the first row becomes the last, and left and
    // right stay as they are.
    cv::flip(*frame, upside_down, 0);
    const cv::Mat expected = crop_to_largest_cnt(upside_down);
    // Checks the scene itself: cropping the unflipped frame must give another size. Otherwise the
    // size comparison could not tell whether the unit flips before it crops.
    ASSERT_NE(crop_to_largest_cnt(*frame).size(), expected.size());
    ASSERT_EQ(submitted.size(), expected.size());
    ASSERT_EQ(submitted.type(), CV_8UC1);
    // Comparing two matrices yields a mask that is nonzero where pixels differ, so a count of 0
    // means identical images. It needs equal sizes and types, hence the two ASSERTs before it.
    EXPECT_EQ(cv::countNonZero(submitted != expected), 0);
}

// The expected correction scales the exposure by 140 over the table's mean colour. A mean of 112,
// for instance, would give a factor of 1.25 and turn 5000 into 6250.
TEST_F(Actions, CorrectsTheExposureOfATableThatIsSlightlyTooDark) {
    constexpr double dim_exposure = 5000;  // puts the table's mean a little above 100
    start_previewing(hardware(dim_exposure));
    ASSERT_EQ(unit->handle_action_request(request("auth", Json::object(), "tx-1")), ACCEPTED);
    put_stone(CENTRED);
    ASSERT_TRUE(events.wait_for(named("action_result")));

    // The test measures the table on its own rendering at the uncorrected exposure, so the
    // expected factor does not come from the unit's log or submission.
    const cv::Mat first = *sim::SceneRenderer().render(
        camera->scene()->get(), {.sensor = {800, 600}, .exposure_time = dim_exposure});
    const double table_color = get_avg_table_color(first, get_largest_cnt(first));
    // These two bounds keep the scene in the range the test is about, with a factor between 140 /
    // 130, about 1.08, and 140 / 100 = 1.4. A change to the renderer that moves the mean out of it
    // fails here and not in the later comparisons.
    ASSERT_GT(table_color, 100);
    ASSERT_LT(table_color, 130);
    EXPECT_TRUE(log->contains(
        fmt::format("INFO|EXEC_ACTION|Captured image average table color: {:.2f}.", table_color)));
    // The expected text stops before the new exposure, which is checked at full precision in the
    // submission below.
    EXPECT_TRUE(log->contains(fmt::format(
        "INFO|EXEC_ACTION|Adjusted exposure time by a factor of {:.2f} to ", 140 / table_color)));
    EXPECT_DOUBLE_EQ(submissions().at(0).body["exposure"].get<double>(),
                     dim_exposure * (140 / table_color));
}

TEST_F(Actions, ASecondRequestReplacesThePendingOne) {
    start_previewing();
    ASSERT_EQ(unit->handle_action_request(request("fp", Json::object(), "tx-1")), ACCEPTED);
    ASSERT_EQ(unit->handle_action_request(request("id", Json::object(), "tx-2")), ACCEPTED);
    // The loop need not take a step for this: the new id shows as soon as the request has been
    // accepted.
    EXPECT_EQ(unit->status()["current_transaction_id"], "tx-2");

    // The replaced action is told at once that it will not run.
    const auto replaced = events.wait_for(named("action_result"));
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->payload["action"], "fp");
    EXPECT_EQ(replaced->payload["status_code"], 409);
    EXPECT_EQ(replaced->payload["response"],
              (Json{{"error", "A later action request replaced this one before it could run."}}));

    put_stone(CENTRED);
    // The predicate has to name the action, because the 409 result of the replaced "fp" is already
    // recorded under the same event name and would match first.
    const auto result = events.wait_for([](const Event& event) {
        return event.name == "action_result" && event.payload["action"] == "id";
    });
    ASSERT_TRUE(result);
    EXPECT_EQ(result->payload["status_code"], 200);
    ASSERT_TRUE(reaches("READY"));
    EXPECT_EQ(witness_step().payload["current_transaction_id"], nullptr);  // nothing left to run
    // A single submission shows that the replaced action never reached the backend, not even after
    // the second one had finished.
    ASSERT_EQ(submissions().size(), 1u);
    EXPECT_EQ(submissions()[0].body["ID"], "tx-2");
}

// The second request is made from the event callback, at the moment the unit announces EXEC_ACTION
// for the first. That places it inside the running action without relying on sleeps.
TEST_F(Actions, ARequestAcceptedWhileAnActionRunsRunsNext) {
    start_previewing();
    std::atomic<bool> sent{false};
    events.on_event([&](const Event& event) {
        // The second action announces EXEC_ACTION too. Without the flag, each run would request
        // another one and the unit would never come to rest.
        if (status_in("EXEC_ACTION")(event) && !sent.exchange(true)) {
            EXPECT_EQ(unit->handle_action_request(request("id", Json::object(), "tx-2")), ACCEPTED);
        }
    });
    ASSERT_EQ(unit->handle_action_request(request("auth", Json::object(), "tx-1")), ACCEPTED);
    // The stone stays centred from here on, so the second action needs no further move to start.
    put_stone(CENTRED);

    const auto first = events.wait_for(named("action_result"));
    ASSERT_TRUE(first);
    const auto second = events.wait_for([&](const Event& event) {
        return event.name == "action_result" && event.payload["action"] == "id";
    });
    ASSERT_TRUE(second);
    EXPECT_EQ(second->payload["response"]["ID"], "tx-2");
    // The callback refers to the local flag, and the unit keeps running until TearDown. It has to
    // be removed before the flag goes out of scope.
    events.on_event(nullptr);
}

TEST_F(Actions, AnInvalidRequestAlsoDiscardsThePendingOne) {
    start_previewing();
    ASSERT_EQ(unit->handle_action_request(request("fp", Json::object(), "tx-1")), ACCEPTED);
    const nvhw::UnitReply refused =
        unit->handle_action_request(request("fp", Json{{"stoneType", "opal"}}, "tx-2"));
    EXPECT_EQ(refused.status_code, 400);
    // Only the beginning is compared; the wording after the field's path is left open.
    EXPECT_TRUE(refused.body["message"].get<std::string>().starts_with(
        "Invalid action request data: 1 validation error for FPActionParams: params.stoneType: "));
    EXPECT_EQ(unit->status()["current_transaction_id"], nullptr);

    // Centring the stone would start an action that was still pending, so this is what puts the
    // discarding to the test.
    put_stone(CENTRED);
    ASSERT_TRUE(reaches("READY"));
    const Event ready = witness_step();
    EXPECT_EQ(ready.payload["state"], "READY");
    EXPECT_EQ(ready.payload["current_transaction_id"], nullptr);
    // A second witnessed step in READY shows that the unit stays there and does not start an
    // action one step late.
    EXPECT_EQ(witness_step().payload["state"], "READY");
    EXPECT_TRUE(submissions().empty());
    // The discarded action got its result when the refused request took its place.
    const auto results = events.named("action_result");
    // Exactly one result: the refused request is answered by its reply alone and emits no event of
    // its own.
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].payload["action"], "fp");
    EXPECT_EQ(results[0].payload["status_code"], 409);
    EXPECT_EQ(
        results[0].payload["response"],
        (Json{{"error", "A refused action request discarded this one before it could run."}}));
}

TEST_F(Actions, CancelIsNotImplementedAndLeavesThePendingActionToRun) {
    start_previewing();
    ASSERT_EQ(unit->handle_action_request(request("id", Json::object(), "tx-1")), ACCEPTED);
    // The reply is a 200 with a bare string as its body, not an object with a message as in the
    // other replies.
    EXPECT_EQ(unit->cancel_action(), (nvhw::UnitReply{Json("Not implemented"), 200}));
    EXPECT_EQ(unit->status()["current_transaction_id"], "tx-1");
    put_stone(CENTRED);
    const auto result = events.wait_for(named("action_result"));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->payload["response"]["ID"], "tx-1");
}

struct Refusal {
    const char* name;
    const char* action;
    // With nullopt the request has no "params" key at all, which differs from an empty object.
    std::optional<Json> params;
    const char* message;  // how the reply's message begins
};

std::ostream& operator<<(std::ostream& out, const Refusal& the) { return out << the.name; }

class RefusedRequests : public QuellmarkUnitTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RefusedRequests, AreAnsweredWith400AndDiscardThePendingOne) {
    const Refusal& the = GetParam();
    // The unit is built but not started, so no loop can take the pending request away. It also
    // explains the OFF state in the expected log line.
    build_unit();
    ASSERT_EQ(unit->handle_action_request(request("id", Json::object(), "tx-1")), ACCEPTED);

    const nvhw::UnitReply reply =
        unit->handle_action_request(request(the.action, the.params, "tx-2"));
    EXPECT_EQ(reply.status_code, 400);
    EXPECT_EQ(keys_of(reply.body), std::vector<std::string>{"message"});
    const std::string message = reply.body["message"];
    EXPECT_TRUE(message.starts_with(the.message)) << message;
    // The reason is what follows the first ": ", so "Error processing action request: Unknown
    // action 'measure'" gives "Unknown action 'measure'". The log puts the same prefix before the
    // reason for both kinds of refusal, even where the reply begins with "Invalid action request
    // data".
    const std::string reason = message.substr(message.find(": ") + 2);
    EXPECT_EQ(log->count("ERROR|OFF|Error processing action request: " + reason), 1);
    EXPECT_FALSE(unit->action_request());
    EXPECT_EQ(unit->status()["current_transaction_id"], nullptr);
}

// Failed field validation is answered with "Invalid action request data" and names the parameter
// type and field; the other refusals begin with "Error processing action request". The validation
// cases end in ": " because the validator's own words follow.
INSTANTIATE_TEST_SUITE_P(
    K47310, RefusedRequests,
    ::testing::Values(
        Refusal{"RegistrationWithoutParameters", "fp", std::nullopt,
                "Error processing action request: The action request carries no parameters"},
        Refusal{"UnknownAction", "measure", Json::object(),
                "Error processing action request: Unknown action 'measure'"},
        Refusal{"UnknownStoneType", "auth", Json{{"stoneType", "opal"}},
                "Invalid action request data: 1 validation error for AuthActionParams: "
                "params.stoneType: "},
        Refusal{"RegistrationFlagNotABoolean", "fp", Json{{"first_registration", "yes"}},
                "Invalid action request data: 1 validation error for FPActionParams: "
                "params.first_registration: "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Actions, UserInputSetsTheStoneTypeAndItsExposure) {
    build_unit();
    // The stone type is matched whatever its case, and the exposure reaches the camera at once,
    // although the unit's loop is not running.
    unit->handle_user_input({{"unit", "K47310-0001"}, {"stoneType", "Emerald"}});
    EXPECT_DOUBLE_EQ(exposure_time(), 33800);
    // Input that names no unit is logged and ignored as a whole: the exposure stays at the
    // emerald's 33800 and does not move to the ruby's 22500.
    unit->handle_user_input({{"stoneType", "ruby"}});  // names no unit
    EXPECT_TRUE(log->contains(
        R"(ERROR|OFF|Could not parse user input: {"stoneType":"ruby"} for K47310-0001)"));
    EXPECT_DOUBLE_EQ(exposure_time(), 33800);
    // Input for this unit without a stone type takes the exposure back to the one in the hardware
    // record.
    unit->handle_user_input({{"unit", "K47310-0001"}});
    EXPECT_DOUBLE_EQ(exposure_time(), BASE_EXPOSURE);
}

}  // namespace
}  // namespace lv::ql::testing
