// The nesting limit of JSON from outside: exactly at it is parsed, beyond it refused as not
// JSON, and neither the check nor the refusal recurses however deep the text goes.
#include "bounded_json/parse.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace bounded_json {
namespace {

using Json = nlohmann::ordered_json;

std::string nested(std::size_t depth, const std::string& inner = "") {
    return std::string(depth, '[') + inner + std::string(depth, ']');
}

std::string nested_objects(std::size_t depth) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += R"({"k":)";
    text += "1";
    return text + std::string(depth, '}');
}

TEST(BoundedJson, TakesTextExactlyAtTheLimitAndRefusesOneLevelMore) {
    struct Case {
        std::string name;
        std::string at_limit;
        std::string one_deeper;
    };
    const Case cases[] = {
        {"arrays", nested(MAX_DEPTH), nested(MAX_DEPTH + 1)},
        {"objects", nested_objects(MAX_DEPTH), nested_objects(MAX_DEPTH + 1)},
        {"mixed", "{\"a\":" + nested(MAX_DEPTH - 1) + "}", "{\"a\":" + nested(MAX_DEPTH) + "}"},
        {"deep value before a key", "{\"a\":" + nested(MAX_DEPTH - 1) + ",\"b\":1}",
         "{\"a\":" + nested(MAX_DEPTH) + ",\"b\":1}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(parse(c.at_limit, false).is_discarded());
        EXPECT_EQ(parse(c.at_limit), Json::parse(c.at_limit));
        EXPECT_TRUE(parse(c.one_deeper, false).is_discarded());
        EXPECT_THROW(parse(c.one_deeper), Json::parse_error);
    }
}

TEST(BoundedJson, CountsOnlyBracketsOutsideStrings) {
    const std::string brackets(1000, '[');
    const std::string closing(1000, '}');
    for (const std::string& text : {
             "[\"" + brackets + "\"]", "{\"" + brackets + "\":\"" + closing + "\"}",
             "[\"\\\"" + brackets + "\"]",  // an escaped quote does not end the string
             "[\"\\\\\"," + nested(MAX_DEPTH - 1) +
                 "]",  // an escaped backslash does not escape the quote
         }) {
        EXPECT_EQ(parse(text, false), Json::parse(text)) << text.substr(0, 20);
    }
    EXPECT_TRUE(parse("[\"\\\\\"," + nested(MAX_DEPTH) + "]", false).is_discarded());
    // Closing brackets do not make room for deeper ones.
    EXPECT_TRUE(parse("]]]]" + nested(MAX_DEPTH + 1), false).is_discarded());
}

TEST(BoundedJson, SaysWhereTheTextGoesTooDeep) {
    EXPECT_EQ(too_deep_at(nested(3), 3), std::string_view::npos);
    EXPECT_EQ(too_deep_at(" [[[[]]]]", 3), 4u);
    try {
        parse(nested(MAX_DEPTH + 1));
        FAIL() << "no refusal";
    } catch (const Json::parse_error& error) {
        EXPECT_EQ(error.byte, MAX_DEPTH + 1);
        EXPECT_NE(std::string(error.what()).find("nest more than 64 levels deep"),
                  std::string::npos);
    }
}

// A million levels would overflow the stack of anything that recursed once per level, the
// check, the building or the destruction of the value, so each of these would crash.
TEST(BoundedJson, RefusesAVeryDeepTextWithoutRecursing) {
    const std::size_t depth = 1'000'000;
    const std::string cases[] = {
        nested(depth),
        "{\"a\":" + nested(depth) + ",\"b\":1}",
        std::string(depth, '['),  // cut short
        nested_objects(depth),
    };
    for (const auto& text : cases) {
        EXPECT_TRUE(parse(text, false).is_discarded());
        EXPECT_TRUE(parse<nlohmann::json>(text, false).is_discarded());
    }
}

TEST(BoundedJson, ParsesAStreamWhole) {
    std::istringstream good("{\"units\": [1, 2]}");
    EXPECT_EQ(parse(good), (Json{{"units", {1, 2}}}));
    std::istringstream deep(nested(MAX_DEPTH + 1));
    EXPECT_THROW(parse(deep), Json::parse_error);
}

TEST(BoundedJson, RefusesTextThatIsNotJsonAsBefore) {
    for (const auto* bad : {"", "[1,", "{\"a\"}", "[1]]", "nul"}) {
        EXPECT_TRUE(parse(bad, false).is_discarded()) << bad;
        EXPECT_THROW(parse(bad), Json::parse_error) << bad;
    }
}

}  // namespace
}  // namespace bounded_json
