// The unit base driven step by step on the test's thread: construction, status, the state
// publication, the error guard, the console line and the defaults of the model operations.

#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>

#include "../logging_test_support.hpp"
#include "fsm/errors.hpp"
#include "log_capture.hpp"
#include "lv/records.hpp"
#include "probe_unit.hpp"

namespace nvhw::testing {
namespace {

class UnitState : public LogCaptureTest {
  protected:
    UnitState() : LogCaptureTest("ProbeUnit") {}
};

TEST_F(UnitState, NeedsASerialNumber) {
    try {
        ProbeUnit unit("");
        FAIL() << "built a unit without a serial number";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "serial_number must be provided");
    }
}

TEST_F(UnitState, ModelNameIsTheSerialNumberUpToItsFirstDash) {
    const std::pair<const char*, const char*> cases[] = {
        {"K47310-0012", "K47310"}, {"K58641-A-7", "K58641"}, {"KTRv1", "KTRv1"}, {"-7", ""}};
    for (const auto& [serial_number, model] : cases) {
        const ProbeUnit unit(serial_number);
        EXPECT_EQ(unit.model_name(), model) << serial_number;
        EXPECT_EQ(unit.status(), (Json{{"model", model}, {"serial_number", serial_number}}));
    }
}

TEST_F(UnitState, StartsInOffWithItsHardwareRecordOrAnEmptyOne) {
    const Json hardware{{"cameras_sn", {"CAM1"}}, {"serials_sn", Json::array()}};
    EXPECT_EQ(ProbeUnit("PRB1-0001", hardware).hardware(), hardware);
    EXPECT_EQ(ProbeUnit("PRB1-0001", nullptr).hardware(), Json::object());
    const ProbeUnit unit("PRB1-0001");
    EXPECT_EQ(unit.current_state().name, "OFF");
    EXPECT_FALSE(unit.is_running());
}

// Steps in a state publish at debug level once more than a second has passed; the first exit
// after a change publishes at info level. Enter callbacks see execute_once on a fresh entry.
TEST_F(UnitState, PublishesItsStateOnChangeAndAboutOnceASecond) {
    auto now = std::chrono::steady_clock::time_point();
    ProbeUnit unit("PRB1-0001", Json::object(), [&now] { return now; });

    unit.loop();
    now += std::chrono::seconds(1);
    unit.loop();  // not more than a second: quiet
    now += std::chrono::milliseconds(1);
    unit.loop();  // publishes
    unit.to_error(std::make_exception_ptr(std::runtime_error("lamp broke")));
    unit.loop();  // first exit of ERROR: publishes at info level
    unit.loop();  // a repeat, within the second: quiet

    const auto lines = log->lines();
    ASSERT_EQ(lines.size(), 4u) << ::testing::PrintToString(lines);
    const auto publication = [](const std::string& line, std::string_view prefix) {
        EXPECT_TRUE(line.starts_with(prefix)) << line;
        return Json::parse(line.substr(line.find('{')));
    };
    const Json off = publication(lines[0], "DEBUG|OFF|Publishing state: ");
    EXPECT_EQ(off["state"], "OFF");
    EXPECT_EQ(off["model"], "PRB1");
    EXPECT_EQ(off["serial_number"], "PRB1-0001");
    EXPECT_TRUE(off["timestamp"].is_number_float());
    EXPECT_EQ(lines[1], "ERROR|OFF|Error: std::runtime_error: lamp broke");
    EXPECT_EQ(lines[2], "INFO|OFF|Transitioning from OFF to ERROR");
    EXPECT_EQ(publication(lines[3], "INFO|ERROR|Publishing state: ")["state"], "ERROR");
}

TEST_F(UnitState, EnterCallbackSeesExecuteOnceOnlyOnAFreshEntry) {
    ProbeUnit unit("PRB1-0001");
    unit.to_error(std::make_exception_ptr(std::runtime_error("lamp broke")));
    unit.loop();
    unit.loop();
    std::vector<std::string> entered;
    std::ranges::copy_if(unit.journal.entries(), std::back_inserter(entered),
                         [](const std::string& entry) { return entry.starts_with("on_enter_"); });
    EXPECT_EQ(entered, (std::vector<std::string>{"on_enter_off", "on_enter_error (execute_once)",
                                                 "on_enter_error", "on_enter_error"}));
}

TEST_F(UnitState, ToErrorWithoutAFailureIsNotAllowed) {
    ProbeUnit unit("PRB1-0001");
    EXPECT_THROW(unit.to_error(nullptr), fsm::TransitionNotAllowed);
    EXPECT_EQ(unit.current_state().name, "OFF");
    EXPECT_FALSE(log->contains("Error: "));
}

TEST_F(UnitState, ConsoleLineShowsTimeLevelLoggerStateAndMessage) {
    StderrCapture stderr_text;
    ProbeUnit unit("PRB1-0001");
    unit.logger->info("Lamp {} on", 2);
    unit.to_error(std::make_exception_ptr(std::runtime_error("lamp broke")));
    const auto lines = stderr_text.lines();
    ASSERT_EQ(lines.size(), 3u) << stderr_text.text();
    const std::regex line(
        R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} :: (.{7}) :: (.{25}) :: (\w+) :: (.*))");
    const std::string expected[][4] = {
        {"INFO   ", "nvhw.ProbeUnit           ", "OFF", "Lamp 2 on"},
        {"ERROR  ", "nvhw.ProbeUnit           ", "OFF", "Error: std::runtime_error: lamp broke"},
        {"INFO   ", "nvhw.ProbeUnit           ", "OFF", "Transitioning from OFF to ERROR"}};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::smatch fields;
        ASSERT_TRUE(std::regex_match(lines[i], fields, line)) << lines[i];
        for (std::size_t field = 0; field < 4; ++field)
            EXPECT_EQ(fields[field + 1], expected[i][field]) << lines[i];
    }
}

TEST_F(UnitState, UnitWithoutTheOptionalOperationsAnswersNeutrally) {
    ProbeUnit unit("PRB1-0001");
    lv::ActionRequest request;
    request.serial_number = "PRB1-0001";
    request.action = "id";
    const auto refused = [](const UnitReply& reply, const char* message) {
        EXPECT_EQ(reply.status_code, 400);
        EXPECT_EQ(reply.body, (Json{{"message", message}}));
    };
    refused(unit.handle_action_request(request), "Unit PRB1-0001 does not support actions.");
    refused(unit.cancel_action(), "Unit PRB1-0001 does not support cancelling actions.");
    unit.handle_user_input(Json{{"unit", "PRB1-0001"}});
    EXPECT_EQ(unit.stream(), nullptr);
    EXPECT_FALSE(unit.active());
    EXPECT_TRUE(unit.current_tags().empty());
}

}  // namespace
}  // namespace nvhw::testing
