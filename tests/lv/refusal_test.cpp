// The service's one answer to a validation refusal, and the refusal's own text.

#include <gtest/gtest.h>

#include "lv/records.hpp"
#include "lv/validation_error.hpp"

namespace lv_test {
namespace {

template <class Record>
lv::ValidationError refusal_of(std::string_view body) {
    try {
        lv::parse_body<Record>(body);
    } catch (const lv::ValidationError& refusal) {
        return refusal;
    }
    throw std::logic_error("accepted: " + std::string(body));
}

TEST(RefusalAnswer, Is400WithEveryFailingFieldUnderDetail) {
    const auto answer = lv::refusal_answer(refusal_of<lv::ActionRequest>(
        R"({"serial_number":7,"action":"fp","token":"secret-token"})"));

    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(
        answer.body.dump(),
        R"({"detail":[{"loc":["body","url"],"msg":"Field required","type":"missing"},)"
        R"({"loc":["body","serial_number"],"msg":"Input should be a valid string","type":"string_type"}]})");
}

TEST(RefusalAnswer, GivesListIndicesAsNumbersAndNamesTheAllowedChoices) {
    const auto scan =
        lv::refusal_answer(refusal_of<lv::ScanHardwareResponse>(R"({"units":["a",{}]})"));
    EXPECT_EQ(scan.body["detail"][0]["loc"], (lv::Json{"body", "units", 1}));

    const auto stone = lv::refusal_answer(refusal_of<lv::StoneType>(R"({"stoneType":"Opal"})"));
    EXPECT_EQ(stone.body["detail"][0]["msg"],
              "Input should be 'diamond', 'ruby', 'sapphire', 'emerald' or 'cubic zirconia'");
    EXPECT_EQ(stone.body["detail"][0]["type"], "enum");
}

TEST(RefusalAnswer, NeverEchoesTheRefusedValues) {
    const auto refusal = refusal_of<lv::ActionRequest>(R"({"url":"u/","token":["secret-token"]})");
    EXPECT_EQ(std::string(refusal.what()).find("secret-token"), std::string::npos);
    EXPECT_EQ(lv::refusal_answer(refusal).body.dump().find("secret-token"), std::string::npos);
}

TEST(ValidationError, SaysInOneLineWhatFailedWhere) {
    EXPECT_STREQ(
        refusal_of<lv::ActionRequest>(R"({"url":"u/","action":3})").what(),
        "2 validation errors for ActionRequest: body.serial_number: Field required [missing]; "
        "body.action: Input should be a valid string [string_type]");
    EXPECT_STREQ(refusal_of<lv::CancelRequest>("[1]").what(),
                 "1 validation error for CancelRequest: body: Input should be a valid dictionary "
                 "[dict_type]");
    EXPECT_STREQ(
        lv::ValidationError("StoneType", {{{}, "Input should be a valid dictionary", "dict_type"}})
            .what(),
        "1 validation error for StoneType: Input should be a valid dictionary [dict_type]");
}

}  // namespace
}  // namespace lv_test
