#pragma once
// What validating a request body gives, as one line a table of cases can hold:
// the accepted record serialised, or "refused:" and each failing field as "<location> <kind>".

#include <string>
#include <string_view>

#include "lv/object_reader.hpp"

namespace lv_test {

template <class Record>
std::string outcome(std::string_view body) {
    try {
        return lv::parse_body<Record>(body).to_json().dump();
    } catch (const lv::ValidationError& refusal) {
        std::string text = "refused:";
        for (const auto& error : refusal.errors())
            text += " " + lv::location_text(error.loc) + " " + error.type;
        return text;
    }
}

}  // namespace lv_test
