// The shared request records: what each accepts, how it reads it, and every field it refuses.

#include "lv/records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "outcome.hpp"

namespace lv_test {
namespace {

TEST(ActionRequest, AcceptsValidBodiesInDocumentedKeyOrder) {
    expect_outcomes<lv::ActionRequest>({
        {R"({"url":"http://127.0.0.1/v2/","token":"t","serial_number":"K47310-1","action":"fp",)"
         R"("transaction_id":"tx-1","params":{"stoneType":"Ruby"}})",
         R"({"url":"http://127.0.0.1/v2/","token":"t","serial_number":"K47310-1","action":"fp",)"
         R"("transaction_id":"tx-1","params":{"stoneType":"Ruby"}})"},
        // optional fields absent; the action is lower-cased
        {R"({"url":"u/","serial_number":"s","action":"ID"})",
         R"({"url":"u/","token":null,"serial_number":"s","action":"id","transaction_id":null,"params":null})"},
        // optional fields null; keys out of order; unknown keys ignored
        {R"({"extra":{"a":1},"params":null,"transaction_id":null,"action":"Auth","token":null,)"
         R"("serial_number":"s","url":"u/","unit":5})",
         R"({"url":"u/","token":null,"serial_number":"s","action":"auth","transaction_id":null,"params":null})"},
        // an empty params object stays an object
        {R"({"url":"u/","serial_number":"s","action":"align","params":{}})",
         R"({"url":"u/","token":null,"serial_number":"s","action":"align","transaction_id":null,"params":{}})"},
    });
}

TEST(ActionRequest, RefusesListingEveryFailingField) {
    expect_outcomes<lv::ActionRequest>({
        {"{}", "refused: body.url missing body.serial_number missing body.action missing"},
        {R"({"serial_number":"s","action":"fp","token":"t","params":{}})",
         "refused: body.url missing"},
        {R"({"url":5,"token":7,"serial_number":12,"action":true,"transaction_id":[],"params":[1]})",
         "refused: body.url string_type body.token string_type body.serial_number string_type "
         "body.action string_type body.transaction_id string_type body.params dict_type"},
        // null is not absence for a required field
        {R"({"url":null,"serial_number":"s","action":"fp"})", "refused: body.url string_type"},
        {R"({"url":"u/","serial_number":"s","action":"fp","params":"stoneType=ruby"})",
         "refused: body.params dict_type"},
        {R"({"url":"u/","serial_number":1.5,"action":null,"transaction_id":3})",
         "refused: body.serial_number string_type body.action string_type body.transaction_id "
         "string_type"},
    });
}

TEST(ActionRequest, RefusesABodyThatIsNoObjectOrNoJson) {
    expect_outcomes<lv::ActionRequest>({
        {"[]", "refused: body dict_type"},
        {"null", "refused: body dict_type"},
        {R"("url")", "refused: body dict_type"},
        {"", "refused: body json_invalid"},
        {R"({"url":"u/",)", "refused: body json_invalid"},
    });
}

TEST(CancelRequest, AcceptsATextSerialNumberOnly) {
    expect_outcomes<lv::CancelRequest>({
        {R"({"serial_number":"K58640-2","action":"fp"})", R"({"serial_number":"K58640-2"})"},
        {"{}", "refused: body.serial_number missing"},
        {R"({"serial_number":42})", "refused: body.serial_number string_type"},
        {R"({"serial_number":null})", "refused: body.serial_number string_type"},
        {R"({"serial_number":["K58640-2"]})", "refused: body.serial_number string_type"},
    });
}

TEST(StoneType, MatchesTheFiveNamesWithoutRegardToCase) {
    expect_outcomes<lv::StoneType>({
        {"{}", R"({"stoneType":"diamond"})"},
        {R"({"stoneType":"diamond"})", R"({"stoneType":"diamond"})"},
        {R"({"stoneType":"Cubic Zirconia"})", R"({"stoneType":"cubic zirconia"})"},
        {R"({"stoneType":"RUBY"})", R"({"stoneType":"ruby"})"},
        {R"({"stoneType":"sApPhIrE"})", R"({"stoneType":"sapphire"})"},
        {R"({"stoneType":"emerald","unit":"K47310-1"})", R"({"stoneType":"emerald"})"},
        {R"({"stoneType":"opal"})", "refused: body.stoneType enum"},
        {R"({"stoneType":" ruby"})", "refused: body.stoneType enum"},
        {R"({"stoneType":"cubic_zirconia"})", "refused: body.stoneType enum"},
        {R"({"stoneType":""})", "refused: body.stoneType enum"},
        // not text: passed on unchanged, so it fails the name test
        {R"({"stoneType":1})", "refused: body.stoneType enum"},
        {R"({"stoneType":null})", "refused: body.stoneType enum"},
        {R"({"stoneType":["diamond"]})", "refused: body.stoneType enum"},
    });
}

TEST(AuthModel, RequiresTheUrlAndTakesAnOptionalToken) {
    expect_outcomes<lv::AuthModel>({
        {R"({"url":"http://127.0.0.1:8000/v2/"})",
         R"({"url":"http://127.0.0.1:8000/v2/","token":null})"},
        {R"({"token":"t","url":"u/"})", R"({"url":"u/","token":"t"})"},
        {R"({"token":"t"})", "refused: body.url missing"},
        {R"({"url":"u/","token":false})", "refused: body.token string_type"},
    });
}

TEST(ScanHardwareResponse, HoldsAListOfSerialNumbers) {
    expect_outcomes<lv::ScanHardwareResponse>({
        {"{}", R"({"units":[]})"},
        {R"({"units":["K47310-1","K58640-2"]})", R"({"units":["K47310-1","K58640-2"]})"},
        {R"({"units":"K47310-1"})", "refused: body.units list_type"},
        {R"({"units":null})", "refused: body.units list_type"},
        {R"({"units":["K47310-1",2,null]})",
         "refused: body.units.1 string_type body.units.2 string_type"},
    });
}

TEST(Records, SerialiseAndReadBackUnchanged) {
    lv::ActionRequest full;
    full.url = "http://127.0.0.1:8000/v2/";
    full.token = "from-header";
    full.serial_number = "K58640-1";
    full.action = "align";
    full.transaction_id = "tx-9";
    full.params = lv::Json{{"stoneType", "emerald"}, {"roi", {{"startX", 0.25}}}};
    lv::ActionRequest bare;
    bare.url = "u/";
    bare.serial_number = "s";
    bare.action = "fp";

    for (const auto& request : {full, bare}) {
        const std::string text = request.to_json().dump();
        EXPECT_EQ(lv::parse_body<lv::ActionRequest>(text).to_json().dump(), text);
    }
    EXPECT_EQ(
        full.to_json().dump(),
        R"({"url":"http://127.0.0.1:8000/v2/","token":"from-header","serial_number":"K58640-1",)"
        R"("action":"align","transaction_id":"tx-9","params":{"stoneType":"emerald","roi":{"startX":0.25}}})");

    lv::ScanHardwareResponse scan{{"K47310-1", "KTRv1-7"}};
    EXPECT_EQ(lv::parse<lv::ScanHardwareResponse>(scan.to_json()).units, scan.units);
}

TEST(Records, ValidatedFromAnObjectAtAnyLocation) {
    // Models validate nested values such as the action's params; failures name where they sit.
    try {
        lv::parse<lv::StoneType>(lv::Json{{"stoneType", "opal"}}, {"params"});
        FAIL() << "opal accepted";
    } catch (const lv::ValidationError& refusal) {
        ASSERT_EQ(refusal.errors().size(), 1U);
        EXPECT_EQ(refusal.errors()[0].loc, (lv::Location{"params", "stoneType"}));
    }
    EXPECT_EQ(lv::parse<lv::StoneType>(lv::Json::object()).stoneType, "diamond");
}

}  // namespace
}  // namespace lv_test
