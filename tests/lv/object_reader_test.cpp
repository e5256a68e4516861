// Records that extend the shared ones, as the unit models write them: booleans, numbers,
// nested records and rules of a record's own all join one refusal.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "lv/records.hpp"
#include "outcome.hpp"

namespace lv_test {
namespace {

struct Region {
    static constexpr std::string_view record_name = "Region";
    std::optional<double> start;
    std::optional<double> end;

    void read_fields(lv::ObjectReader& reader) {
        start = reader.optional_number("start");
        end = reader.optional_number("end");
        if (start && end && !(*start < *end)) {
            reader.add({reader.location(), "Invalid coordinates for the region.", "value_error"});
        }
    }
    lv::Json to_json() const {
        return {{"start", start ? lv::Json(*start) : lv::Json()},
                {"end", end ? lv::Json(*end) : lv::Json()}};
    }
};

struct Params : lv::StoneType {
    static constexpr std::string_view record_name = "Params";
    std::optional<bool> first_registration;
    std::optional<Region> region;

    void read_fields(lv::ObjectReader& reader) {
        StoneType::read_fields(reader);
        first_registration = reader.optional_bool("first_registration");
        region = reader.optional_record<Region>("region");
    }
    lv::Json to_json() const {
        lv::Json out = StoneType::to_json();
        out["first_registration"] = first_registration ? lv::Json(*first_registration) : lv::Json();
        out["region"] = region ? region->to_json() : lv::Json();
        return out;
    }
};

TEST(ExtendedRecord, ReadsItsOwnFieldsAfterTheBase) {
    EXPECT_EQ(outcome<Params>("{}"),
              R"({"stoneType":"diamond","first_registration":null,"region":null})");
    EXPECT_EQ(
        outcome<Params>(
            R"({"stoneType":"Emerald","first_registration":false,"region":{"start":0,"end":0.5}})"),
        R"({"stoneType":"emerald","first_registration":false,"region":{"start":0.0,"end":0.5}})");
    EXPECT_EQ(outcome<Params>(R"({"first_registration":null,"region":null})"),
              R"({"stoneType":"diamond","first_registration":null,"region":null})");
}

TEST(ExtendedRecord, RefusesWithBaseNestedAndOwnFailuresTogether) {
    EXPECT_EQ(
        outcome<Params>(
            R"({"stoneType":"opal","first_registration":"yes","region":{"start":true,"end":"1"}})"),
        "refused: body.stoneType enum body.first_registration bool_type "
        "body.region.start float_type body.region.end float_type");
    EXPECT_EQ(outcome<Params>(R"({"first_registration":1,"region":{"start":0.6,"end":0.5}})"),
              "refused: body.first_registration bool_type body.region value_error 'Invalid "
              "coordinates for the region.'");
    EXPECT_EQ(outcome<Params>(R"({"region":[0,1]})"), "refused: body.region dict_type");
}

}  // namespace
}  // namespace lv_test
