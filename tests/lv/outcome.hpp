#pragma once
// What validating a request body gives, as one line a table of cases can hold:
// the accepted record serialised, or "refused:" and each failing field as "<location> <kind>",
// followed by its message in quotes where a rule of the record's own failed (kind
// value_error).

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "lv/object_reader.hpp"

namespace lv_test {

template <class Record>
std::string outcome(std::string_view body) {
    try {
        return lv::parse_body<Record>(body).to_json().dump();
    } catch (const lv::ValidationError& refusal) {
        std::string text = "refused:";
        for (const auto& error : refusal.errors()) {
            text += " " + lv::location_text(error.loc) + " " + error.type;
            if (error.type == "value_error") text += " '" + error.msg + "'";
        }
        return text;
    }
}

struct Case {
    const char* body;
    const char* expected;  // the outcome
};

template <class Record>
void expect_outcomes(const std::vector<Case>& cases) {
    for (const auto& c : cases)
        EXPECT_EQ(outcome<Record>(c.body), c.expected) << "body: " << c.body;
}

}  // namespace lv_test
