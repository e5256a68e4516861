/*
 * Pins down how a request target splits into a decoded path and ordered query pairs, using a table
 * of accepted targets, a check on repeated keys and a list of refused targets.
 */
#include "web/target.hpp"

#include <gtest/gtest.h>

#include "support/case_name.hpp"

namespace {

using web::Query;

struct TargetCase {
    std::string target;
    std::string path;
    Query query;
};

class ParseTarget : public ::testing::TestWithParam<TargetCase> {};

TEST_P(ParseTarget, SplitsAndDecodes) {
    const auto parsed = web::parse_target(GetParam().target);
    EXPECT_EQ(parsed.path, GetParam().path);
    EXPECT_EQ(parsed.query, GetParam().query);
}

// Splitting precedes decoding, so the escaped & and = in x=%26%3D%2B separate nothing and give
// "&=+". Only the first = divides a pair, and the empty piece in && adds none. Test names derive
// from the target alone and must be unique, so don't repeat one.
INSTANTIATE_TEST_SUITE_P(
    Targets, ParseTarget,
    ::testing::Values(
        TargetCase{"/", "/", {}},
        TargetCase{"/scan_hardware?backend_url=", "/scan_hardware", {{"backend_url", ""}}},
        TargetCase{"/a%20b/c+d", "/a b/c+d", {}},  // "+" is a space only in the query
        TargetCase{"/q?name=two+words&x=%26%3D%2B", "/q", {{"name", "two words"}, {"x", "&=+"}}},
        TargetCase{
            "/q?a=1&a=2&flag&&b=%C3%A9", "/q", {{"a", "1"}, {"a", "2"}, {"flag", ""}, {"b", "é"}}},
        TargetCase{"/q?url=http%3A%2F%2Fh%2Fv2%2F%3Fk%3Dv", "/q", {{"url", "http://h/v2/?k=v"}}},
        TargetCase{"/q?k=a=b", "/q", {{"k", "a=b"}}}, TargetCase{"/q?", "/q", {}}),
    [](const auto& info) { return support::case_name(info.param.target); });

// 3, 1, 2 is neither ascending nor descending, so sorting by value would show.
TEST(ParseTarget, KeepsEqualKeysInArrivalOrder) {
    const auto query = web::parse_query("k=3&k=1&k=2");
    std::vector<std::string> values;
    for (const auto& [key, value] : query) values.push_back(value);
    EXPECT_EQ(values, (std::vector<std::string>{"3", "1", "2"}));
}

// %00 is a well-formed escape, yet it is refused in path and query alike.
TEST(ParseTarget, RefusesWhatIsNoPathOrBrokenlyEscaped) {
    for (const auto* target :
         {"", "*", "hello", "http://host/x", "/a%2", "/a%zz", "/q?x=%g1", "/a%00b", "/q?x=%00"}) {
        EXPECT_THROW(web::parse_target(target), web::BadTarget) << target;
    }
}

}  // namespace
