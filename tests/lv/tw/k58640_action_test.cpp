// The Tarnwick unit's actions: acceptance and refusal, the alignment's outcomes, the capture
// and submission, cancels and stops, and what reaches the browser for each.

#include <atomic>
#include <chrono>

#include "k58640_fixture.hpp"

namespace lv::tw::testing {
namespace {

using Actions = TarnwickUnitTest;
using namespace std::chrono_literals;

nvhw::UnitReply message(const char* text, int status_code) {
    return {Json{{"message", text}}, status_code};
}

// The states of the status events from the `from`-th event on, each once in a row.
std::vector<std::string> states_sent(const RecordedEvents& events, std::size_t from) {
    std::vector<std::string> states;
    const auto all = events.events();
    for (std::size_t i = from; i < all.size(); ++i) {
        if (all[i].name != "status") continue;
        const std::string state = all[i].payload["state"];
        if (states.empty() || states.back() != state) states.push_back(state);
    }
    return states;
}

TEST_F(Actions, AnActionAlignsCapturesAndSubmitsOnceThenPreviewsAgain) {
    start_previewing([](AlignmentContext& context) { context.set_message("Adjusting focus..."); });
    const std::size_t before = events.events().size();
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(unit->handle_action_request(request("fp", Json{{"stoneType", "Sapphire"}})),
              ACCEPTED);
    const auto result = events.wait_for(named("action_result"));
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("Exiting align state.\n"),
              std::string::npos);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->payload["status_code"], 200);
    EXPECT_EQ(result->payload["action"], "fp");
    EXPECT_EQ(result->payload["response"]["ID"], "tx-1");

    const auto sent = submissions();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].path.ends_with("/LVI/register/")) << sent[0].path;
    EXPECT_TRUE(sent[0].authorized);
    Json body = sent[0].body;
    for (const char* varying : {"imageBase64", "LVserviceVersion", "timestamp"}) {
        EXPECT_TRUE(body.contains(varying)) << varying;
        body[varying] = nullptr;
    }
    // The Tarnwick body ends after "shape".
    EXPECT_EQ(body.dump(), Json::parse(R"({"deviceType": "K58640", "ID": "tx-1",
        "deviceID": "SIMTW0001", "exposure": 45000.0, "imageBase64": null,
        "LVserviceVersion": null, "timestamp": null, "stoneType": "sapphire",
        "shape": "unknown"})")
                               .dump());

    ASSERT_TRUE(status_leaving("PREVIEW", before));
    EXPECT_EQ(states_sent(events, before),
              (std::vector<std::string>{"ALIGN", "EXEC_ACTION", "PREVIEW"}));
    // The alignment's messages as they were written, then the status on leaving ALIGN.
    std::vector<Json> aligning;
    for (const auto& event : events.named("status"))
        if (event.payload["state"] == "ALIGN") aligning.push_back(event.payload["align_message"]);
    EXPECT_EQ(aligning, (std::vector<Json>{"Adjusting focus...", "Alignment completed.",
                                           "Alignment completed."}));
    const auto leaving_exec = events.wait_for(status_in("EXEC_ACTION"));
    ASSERT_TRUE(leaving_exec);
    EXPECT_EQ(leaving_exec->payload["current_transaction_id"], "tx-1");
    // The first step back in PREVIEW clears the message.
    EXPECT_TRUE(eventually([&] { return unit->status()["align_message"].is_null(); }));
    EXPECT_EQ(unit->status()["current_transaction_id"], nullptr);
    EXPECT_TRUE(eventually([&] { return unit->stream() != nullptr; })) << "streaming again";
    EXPECT_EQ(submissions().size(), 1u);
    EXPECT_EQ(events.named("action_result").size(), 1u);
}

// The browser cancels and asks again while the unit leaves EXEC_ACTION: the unit clears only
// the action that ran, and the new one runs next.
TEST_F(Actions, ARequestAcceptedAsTheActionEndsStaysPending) {
    start_previewing();
    // The hook outlives the test body: what it uses is the fixture's or its own.
    events.on_event([this, asked = std::make_shared<std::atomic<bool>>(false)](const Event& event) {
        if (event.name == "status" && event.payload["state"] == "EXEC_ACTION" &&
            !asked->exchange(true)) {
            unit->cancel_action();
            EXPECT_EQ(unit->handle_action_request(request("align", Json::object(), "tx-2")),
                      ACCEPTED);
        }
    });
    ASSERT_EQ(unit->handle_action_request(request("id")), ACCEPTED);
    // Each answers when it is done: the submission's answer may come after the alignment's.
    const auto result_of = [this](const char* action) {
        return events.wait_for([action](const Event& event) {
            return event.name == "action_result" && event.payload["action"] == action;
        });
    };
    EXPECT_TRUE(result_of("id")) << "the submission under way still answers";
    const auto second = result_of("align");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->payload["status_code"], 200);
    EXPECT_EQ(submissions().size(), 1u);
    EXPECT_EQ(events.named("action_result").size(), 2u);
}

TEST_F(Actions, AnAlignActionOnceAlignedReportsCompletionWithoutCallingTheBackend) {
    start_previewing();
    ASSERT_EQ(unit->handle_action_request(request("Align")), ACCEPTED);
    const auto result = events.wait_for(named("action_result"));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->payload.dump(), Json::parse(R"({"response": {"message":
        "Alignment completed."}, "status_code": 200, "action": "align"})")
                                          .dump());
    ASSERT_TRUE(reaches("PREVIEW"));
    EXPECT_TRUE(submissions().empty());
}

TEST_F(Actions, TheCaptureIsUprightAndCroppedToTheRegionOfInterest) {
    std::optional<cv::Size> captured;
    start_previewing([&](AlignmentContext& context) {
        context.camera.streaming_off();
        captured = context.capture_image().size();
    });
    const Json quarter{{"startX", 0.25}, {"startY", 0.25}, {"endX", 0.75}, {"endY", 0.75}};
    ASSERT_EQ(unit->handle_action_request(request("align", Json{{"roi", quarter}})), ACCEPTED);
    ASSERT_TRUE(events.wait_for(named("action_result")));
    // Of the upright 1024 x 1280 frame, columns 256 to 767 and rows 320 to 959.
    EXPECT_EQ(captured, cv::Size(512, 640));
}

TEST_F(Actions, ARegionTooSmallForAnyPixelFailsTheCaptureWithAClearErrorAndTheUnitGoesToError) {
    start_previewing();
    const Json sliver{{"startX", 0.5}, {"startY", 0.5}, {"endX", 0.5001}, {"endY", 0.6}};
    ASSERT_EQ(unit->handle_action_request(request("id", Json{{"roi", sliver}})), ACCEPTED);
    const auto result = events.wait_for(named("action_result"));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->payload["status_code"], 500);
    EXPECT_EQ(result->payload["response"]["error"],
              "The region of interest (x 0.5 to 0.5001, y 0.5 to 0.6) keeps no pixel of a frame "
              "of 1280 rows and 1024 columns");
    ASSERT_TRUE(reaches("ERROR"));
    EXPECT_TRUE(submissions().empty());
    EXPECT_EQ(unit->handle_action_request(request("id")).status_code, 409);
}

struct FailedAlignment {
    const char* name;
    Aligner aligner;
    const char* logged;
    const char* message;
};

std::ostream& operator<<(std::ostream& out, const FailedAlignment& the) { return out << the.name; }

class AlignmentFailure : public TarnwickUnitTest,
                         public ::testing::WithParamInterface<FailedAlignment> {};

TEST_P(AlignmentFailure, WithdrawsTheActionAndRecoversToPreview) {
    const FailedAlignment& the = GetParam();
    start_previewing(the.aligner);
    ASSERT_EQ(unit->handle_action_request(request("fp")), ACCEPTED);
    const auto failed = status_leaving("ALIGN");
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->payload["align_message"], the.message);
    EXPECT_EQ(failed->payload["current_transaction_id"], nullptr);
    ASSERT_TRUE(status_leaving("ALIGN_FAILED"));
    ASSERT_TRUE(reaches("PREVIEW"));
    EXPECT_TRUE(log->contains(the.logged));
    EXPECT_TRUE(eventually([&] { return unit->status()["align_message"].is_null(); }));
    EXPECT_FALSE(unit->action_request());
    EXPECT_TRUE(events.named("action_result").empty());
    EXPECT_TRUE(submissions().empty());
    // The controller answered after its reset.
    EXPECT_EQ(log->count("|Error: "), 0u);
    ASSERT_EQ(unit->handle_action_request(request("align")), ACCEPTED) << "a new one is taken";
}

INSTANTIATE_TEST_SUITE_P(
    K58640, AlignmentFailure,
    ::testing::Values(
        FailedAlignment{"OutOfRange", fails_out_of_range(),
                        "ERROR|ALIGN|Alignment error: Diamond out of view. Please adjust the "
                        "position by rotating the jewel clockwise.",
                        "Diamond out of view. Please adjust the position by rotating the jewel "
                        "clockwise."},
        FailedAlignment{
            "AnyOtherFailure", [](AlignmentContext&) { throw std::runtime_error("no table"); },
            "ERROR|ALIGN|Unknown alignment error: no table", "Alignment error. Please retry."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Actions, OnlyAMissingTransactionIdUpdatesAPendingAction) {
    start_unit();  // never active: the action stays pending
    ASSERT_TRUE(reaches("IDLE"));
    EXPECT_EQ(unit->handle_action_request(request("id", Json::object(), std::nullopt)), ACCEPTED);
    EXPECT_EQ(unit->status()["current_transaction_id"], nullptr);
    EXPECT_EQ(unit->handle_action_request(request("fp", Json::object(), "tx-9")),
              message("Action updated.", 200));
    EXPECT_EQ(unit->status()["current_transaction_id"], "tx-9");
    EXPECT_EQ(unit->handle_action_request(request("fp", Json::object(), "tx-10")),
              message("Another action is still in progress.", 400));
    EXPECT_EQ(unit->handle_action_request(request("scan")),
              message("Another action is still in progress.", 400));
    EXPECT_EQ(unit->status()["current_transaction_id"], "tx-9");
    EXPECT_TRUE(unit->action_request());
    EXPECT_FALSE(unit->align_request());
}

struct RequestCase {
    const char* name;
    const char* action;
    std::optional<Json> params;
    int status_code;
    const char* message_start;
};

std::ostream& operator<<(std::ostream& out, const RequestCase& the) { return out << the.name; }

class Request : public TarnwickUnitTest, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(Request, IsAcceptedOrRefusedLeavingNothingPending) {
    const RequestCase& the = GetParam();
    start_unit();
    ASSERT_TRUE(reaches("IDLE"));
    const auto reply = unit->handle_action_request(request(the.action, the.params));
    EXPECT_EQ(reply.status_code, the.status_code);
    const std::string text = reply.body["message"];
    EXPECT_TRUE(text.starts_with(the.message_start)) << text;
    EXPECT_EQ(unit->action_request(), the.status_code == 200);
    if (the.status_code != 200) {
        EXPECT_TRUE(log->contains("ERROR|IDLE|Error processing action request: "));
    }
}

Json roi(double start_x, double end_x, double start_y = 0, double end_y = 1) {
    return {{"roi", {{"startX", start_x}, {"startY", start_y}, {"endX", end_x}, {"endY", end_y}}}};
}

INSTANTIATE_TEST_SUITE_P(
    K58640, Request,
    ::testing::Values(
        RequestCase{"WholeFrame", "fp", roi(0, 1), 200, "Action request accepted."},
        RequestCase{"XReversed", "fp", roi(0.6, 0.4), 400, "Invalid action request data: "},
        RequestCase{"YEmpty", "fp", roi(0, 1, 0.3, 0.3), 400, "Invalid action request data: "},
        RequestCase{"XBeyondTheFrame", "fp", roi(0.5, 1.2), 400, "Invalid action request data: "},
        RequestCase{"KindInCapitals", "ID", Json::object(), 200, "Action request accepted."},
        RequestCase{"UnknownKind", "scan", Json::object(), 400, "Invalid action request data: "},
        RequestCase{"UnknownStoneType", "id", Json{{"stoneType", "opal"}}, 400,
                    "Invalid action request data: "},
        RequestCase{"NoParams", "id", std::nullopt, 400,
                    "Error processing action request: The action request carries no parameters"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Actions, TheRefusalsOfTheRegionOfInterestNameTheAxis) {
    start_unit();
    for (const auto& [params, why] : std::vector<std::pair<Json, std::string>>{
             {roi(0.6, 0.4), "Invalid X coordinates for ROI."},
             {roi(0, 1, 0.9, 0.1), "Invalid Y coordinates for ROI."}}) {
        const std::string text = unit->handle_action_request(request("fp", params)).body["message"];
        EXPECT_NE(text.find(why), std::string::npos) << text;
    }
}

// The cancel stays pending in the link until a motion wait takes it.
TEST_F(Actions, ACancelInPreviewIsShownAndFailsTheNextAlignmentsFirstMotionAtOnce) {
    start_previewing(moves_camera(40, 1));  // twenty seconds of motion, were it not cancelled
    EXPECT_EQ(unit->cancel_action(), (nvhw::UnitReply{Json("Action cancelled."), 200}));
    const auto shown = events.wait_for([](const Event& event) {
        return event.name == "status" && event.payload["align_message"] == "Action cancelled.";
    });
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->payload["state"], "PREVIEW");

    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(unit->handle_action_request(request("fp")), ACCEPTED);
    const auto failed = status_leaving("ALIGN");
    ASSERT_TRUE(failed);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_EQ(failed->payload["align_message"], "Action cancelled.");
    EXPECT_TRUE(log->contains("ERROR|ALIGN|Alignment error: Action cancelled."));
    ASSERT_TRUE(reaches("PREVIEW"));
    EXPECT_TRUE(submissions().empty());
}

TEST_F(Actions, ACancelDuringAMotionEndsTheAlignment) {
    start_previewing(moves_camera(40, 1));
    ASSERT_EQ(unit->handle_action_request(request("fp")), ACCEPTED);
    ASSERT_TRUE(eventually([&] { return controller->state().axes.z.moving; }));
    EXPECT_EQ(unit->cancel_action().status_code, 200);
    const auto failed = status_leaving("ALIGN");
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->payload["align_message"], "Action cancelled.");
    ASSERT_TRUE(status_leaving("ALIGN_FAILED"));
    ASSERT_TRUE(reaches("PREVIEW"));
    EXPECT_TRUE(events.named("action_result").empty());
}

// Nothing the cancel could stop was running, yet the action is over.
TEST_F(Actions, AnAlignmentThatEndsWellAfterACancelCountsAsCancelled) {
    Gate gate;
    start_previewing(gate.aligner());
    ASSERT_EQ(unit->handle_action_request(request("id")), ACCEPTED);
    ASSERT_TRUE(eventually([&] { return gate.entered(); }));
    unit->cancel_action();
    gate.open();
    const auto failed = status_leaving("ALIGN");
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->payload["align_message"], "Action cancelled.");
    ASSERT_TRUE(status_leaving("ALIGN_FAILED"));
    ASSERT_TRUE(reaches("PREVIEW"));
    EXPECT_EQ(log->count("|Error: "), 0u);
    EXPECT_TRUE(submissions().empty());
    EXPECT_TRUE(events.named("action_result").empty());
}

// The stop makes the link fail the motion wait at once, well within the base's two seconds.
TEST_F(Actions, AStopDuringALongAlignmentEndsTheUnitPromptlyAndReportsTheAction) {
    start_previewing(moves_camera(40, 1));
    ASSERT_EQ(unit->handle_action_request(request("fp")), ACCEPTED);
    ASSERT_TRUE(eventually([&] { return controller->state().axes.z.moving; }));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(unit->stop());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
    EXPECT_EQ(unit->current_state().name, "SHUTDOWN");
    EXPECT_FALSE(unit->workers_running());
    const auto result = events.wait_for(named("action_result"));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->payload.dump(), Json::parse(R"({"response": {"error":
        "The instrument stopped before the action could run."}, "status_code": 503,
        "action": "fp"})")
                                          .dump());
    EXPECT_TRUE(events.wait_for(status_in("SHUTDOWN")));
    EXPECT_FALSE(camera->is_open());
}

// An alignment ended well, but the camera is gone before the capture.
TEST_F(Actions, AnActionThatCanNoLongerRunForALostCameraIsReported) {
    Gate gate;
    start_previewing(gate.aligner());
    ASSERT_EQ(unit->handle_action_request(request("auth")), ACCEPTED);
    ASSERT_TRUE(eventually([&] { return gate.entered(); }));
    camera->unplug();
    gate.open();
    const auto result = events.wait_for(named("action_result"));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->payload["status_code"], 503);
    EXPECT_EQ(result->payload["action"], "auth");
    ASSERT_TRUE(reaches("CAMERA_DISCONNECTED"));
    EXPECT_TRUE(log->contains("WARNING|ALIGN|Could not restore the camera's settings: "));
    camera->replug();
    ASSERT_TRUE(reaches("SHUTDOWN"));
    EXPECT_EQ(events.named("action_result").size(), 1u);
}

}  // namespace
}  // namespace lv::tw::testing
