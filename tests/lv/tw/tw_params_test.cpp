// The Tarnwick unit's request records: what each accepts, and what it refuses with which
// message.

#include "lv/tw/tw_params.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "lv/outcome.hpp"

namespace lv_test {
namespace {

// Each row pairs a request body with its outcome: the accepted record written back as JSON, or
// "refused:" and the errors. Whole numbers come back as reals and the unknown "unit" is dropped.
// Equal start and end are refused, while 0 and 1 themselves are allowed. The axes are judged
// separately, so a body wrong on both gets both messages.
TEST(TWROIParams, KeepsStartBeforeEndInsideTheFrameOnEachAxis) {
    expect_outcomes<lv::tw::TWROIParams>({
        {R"({"startX":0,"startY":0,"endX":1,"endY":1})",
         R"({"startX":0.0,"startY":0.0,"endX":1.0,"endY":1.0})"},
        {R"({"startX":0.25,"startY":0.1,"endX":0.75,"endY":0.2,"unit":"x"})",
         R"({"startX":0.25,"startY":0.1,"endX":0.75,"endY":0.2})"},
        {R"({"startX":0.6,"startY":0,"endX":0.4,"endY":1})",
         "refused: body value_error 'Invalid X coordinates for ROI.'"},
        {R"({"startX":0.5,"startY":0,"endX":0.5,"endY":1})",
         "refused: body value_error 'Invalid X coordinates for ROI.'"},
        {R"({"startX":-0.1,"startY":0,"endX":0.5,"endY":1})",
         "refused: body value_error 'Invalid X coordinates for ROI.'"},
        {R"({"startX":0.5,"startY":0,"endX":1.01,"endY":1})",
         "refused: body value_error 'Invalid X coordinates for ROI.'"},
        {R"({"startX":0,"startY":0.7,"endX":1,"endY":0.2})",
         "refused: body value_error 'Invalid Y coordinates for ROI.'"},
        {R"({"startX":0,"startY":0,"endX":1,"endY":1.5})",
         "refused: body value_error 'Invalid Y coordinates for ROI.'"},
        {R"({"startX":1,"startY":1,"endX":0,"endY":0})",
         "refused: body value_error 'Invalid X coordinates for ROI.' body value_error 'Invalid "
         "Y coordinates for ROI.'"},
        // the rules compare only coordinates that passed: no rule failure beside these
        {R"({"startX":0.6,"endX":0.4,"endY":1})", "refused: body.startY missing"},
        {R"({"startX":"0","startY":0,"endX":null,"endY":true})",
         "refused: body.startX float_type body.endX float_type body.endY float_type"},
    });
}

TEST(TWROIParams, GivesItsWidthAndHeight) {
    const auto roi = lv::parse<lv::tw::TWROIParams>(
        lv::Json{{"startX", 0.25}, {"startY", 0.1}, {"endX", 0.75}, {"endY", 0.4}});
    EXPECT_DOUBLE_EQ(roi.width(), 0.5);
    // In doubles, 0.4 - 0.1 is not exactly 0.3, so the comparison has to allow for a few units in
    // the last place.
    EXPECT_DOUBLE_EQ(roi.height(), 0.3);
}

// An empty body is enough: the stone type falls back to "diamond" and the region to null. Stone
// types are accepted in any case and stored in lower case. Errors inside the region carry its
// path, as in body.roi.startY, and are listed together with those of the outer record.
TEST(TWAlignParams, TakesTheStoneTypeAndAnOptionalRegionOfInterest) {
    expect_outcomes<lv::tw::TWAlignParams>({
        {"{}", R"({"stoneType":"diamond","roi":null})"},
        {R"({"stoneType":"Ruby","roi":null})", R"({"stoneType":"ruby","roi":null})"},
        {R"({"roi":{"startX":0,"startY":0.25,"endX":1,"endY":0.75}})",
         R"({"stoneType":"diamond","roi":{"startX":0.0,"startY":0.25,"endX":1.0,"endY":0.75}})"},
        {R"({"roi":{"startX":0.6,"startY":0,"endX":0.4,"endY":1}})",
         "refused: body.roi value_error 'Invalid X coordinates for ROI.'"},
        {R"({"stoneType":"opal","roi":{"startX":0}})",
         "refused: body.stoneType enum body.roi.startY missing body.roi.endX missing "
         "body.roi.endY missing"},
        {R"({"roi":[0,0,1,1]})", "refused: body.roi dict_type"},
    });
}

TEST(TWAlignParams, ParsedFromAnActionsParamsOrRefusedWithoutThem) {
    const auto params = lv::tw::parse_align_params(
        lv::Json{{"stoneType", "emerald"},
                 {"roi", {{"startX", 0}, {"startY", 0}, {"endX", 1}, {"endY", 1}}}});
    EXPECT_EQ(params.stoneType, "emerald");
    // Has to stop the test when the region is absent, because the next line dereferences it.
    ASSERT_TRUE(params.roi);
    EXPECT_DOUBLE_EQ(params.roi->width(), 1);

    // Absent params are refused with an error of their own kind, although an empty object would
    // pass with the defaults.
    EXPECT_THROW(lv::tw::parse_align_params(std::nullopt), lv::ActionRequestError);
    // The message is checked as well as the type, which EXPECT_THROW alone cannot do. Paths here
    // start at "params", not at "body" as in the tables above.
    try {
        lv::tw::parse_align_params(
            lv::Json{{"roi", {{"startX", 0.6}, {"startY", 0}, {"endX", 0.4}, {"endY", 1}}}});
        FAIL() << "an inverted region of interest was accepted";
    } catch (const lv::ValidationError& refusal) {
        // the text a refusing reply carries
        EXPECT_STREQ(refusal.what(),
                     "1 validation error for TWAlignParams: params.roi: Invalid X coordinates "
                     "for ROI. [value_error]");
    }
}

TEST(TWActionRequest, AcceptsTheFourActionKindsInAnyCase) {
    // Left without its braces, so that each round below can append its own action and close the
    // object.
    const std::string rest = R"("url":"u/","serial_number":"K58640-1")";
    const std::string accepted =
        R"({"url":"u/","token":null,"serial_number":"K58640-1","action":"ACTION",)"
        R"("transaction_id":null,"params":null})";
    for (const auto& [given, kind] : std::vector<std::pair<std::string, std::string>>{
             {"fp", "fp"}, {"auth", "auth"}, {"ID", "id"}, {"Align", "align"}}) {
        std::string expected = accepted;
        // The search is case-sensitive: it passes over the lower-case key "action" and finds the
        // six-letter placeholder. For "Align" the expected record therefore holds "align", the
        // lower-case form.
        expected.replace(expected.find("ACTION"), 6, kind);
        EXPECT_EQ(outcome<lv::tw::TWActionRequest>("{" + rest + R"(,"action":")" + given + "\"}"),
                  expected)
            << given;
    }
}

// Case is ignored but spaces are not, so "fp " is refused. A number fails on its type alone,
// without a second error for the unknown kind. The last row shows that params are not examined at
// this stage: a region of 7 raises no error here, and its content is judged only by
// parse_align_params.
TEST(TWActionRequest, RefusesAnyOtherActionKindOnce) {
    expect_outcomes<lv::tw::TWActionRequest>({
        {R"({"url":"u/","serial_number":"s","action":"scan"})", "refused: body.action enum"},
        {R"({"url":"u/","serial_number":"s","action":"fp "})", "refused: body.action enum"},
        {R"({"url":"u/","serial_number":"s","action":""})", "refused: body.action enum"},
        {R"({"url":"u/","serial_number":"s","action":5})", "refused: body.action string_type"},
        {R"({"url":"u/","serial_number":"s"})", "refused: body.action missing"},
        {R"({"serial_number":"s","action":"scan","params":{"roi":7}})",
         "refused: body.url missing body.action enum"},
    });
}

// Zero is the lowest exposure accepted, and it stays distinct from null, which is also what a
// missing exposure becomes. A number written as a string is not converted. In the last row the
// errors follow the order of the record's fields, stone type before unit, although the body gives
// the unit first.
TEST(UserInput, TakesAnOptionalExposureTheStoneTypeAndTheUnit) {
    expect_outcomes<lv::tw::UserInput>({
        {R"({"unit":"K58640-1"})", R"({"stoneType":"diamond","exposure":null,"unit":"K58640-1"})"},
        {R"({"unit":"K58640-1","exposure":400,"stoneType":"Ruby"})",
         R"({"stoneType":"ruby","exposure":400.0,"unit":"K58640-1"})"},
        {R"({"unit":"K58640-1","exposure":0})",
         R"({"stoneType":"diamond","exposure":0.0,"unit":"K58640-1"})"},
        {R"({"unit":"K58640-1","exposure":null})",
         R"({"stoneType":"diamond","exposure":null,"unit":"K58640-1"})"},
        {R"({"unit":"K58640-1","exposure":-1})", "refused: body.exposure greater_than_equal"},
        {R"({"unit":"K58640-1","exposure":"400"})", "refused: body.exposure float_type"},
        {R"({"exposure":400})", "refused: body.unit missing"},
        {R"({"unit":3,"stoneType":"opal"})", "refused: body.stoneType enum body.unit string_type"},
    });
}

}  // namespace
}  // namespace lv_test
