#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "nvhw/valid_utf8.hpp"

namespace nvhw {
namespace {

TEST(ValidUtf8, KeepsWellFormedTextAsItIs) {
    for (const char* text :
         {"", "plain ASCII",
          "Gr\xC3\xBC\xC3\x9F"
          "e \xE2\x82\xAC \xF0\x9F\x92\x8E",
          "\xED\x9F\xBF \xF4\x8F\xBF\xBF"}) {  // last before the surrogates; U+10FFFF
        EXPECT_EQ(valid_utf8(text), text);
    }
}

TEST(ValidUtf8, ReplacesEachByteThatBeginsNoWellFormedSequence) {
    const std::string r = "\xEF\xBF\xBD";
    struct Case {
        const char* text;
        std::string valid;
    };
    const Case cases[] = {
        {"\xFF\xFE<html>", r + r + "<html>"},
        {"a\x80z", "a" + r + "z"},                         // stray continuation byte
        {"\xC3", r},                                       // cut short at the end
        {"\xC3(", r + "("},                                // cut short by another character
        {"\xC0\xAF", r + r},                               // overlong "/"
        {"\xE0\x80\xAF", r + r + r},                       // overlong, three bytes
        {"\xED\xA0\x80", r + r + r},                       // a surrogate
        {"\xF4\x90\x80\x80", r + r + r + r},               // above U+10FFFF
        {"\xE2\x82\xAC\xE2\x82", "\xE2\x82\xAC" + r + r},  // a whole one, then half of one
    };
    for (const auto& [text, valid] : cases) {
        EXPECT_EQ(valid_utf8(text), valid) << ::testing::PrintToString(std::string(text));
        EXPECT_NO_THROW(nlohmann::json(valid_utf8(text)).dump()) << "fit for a JSON answer";
    }
}

}  // namespace
}  // namespace nvhw
