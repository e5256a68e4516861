/*
 * Reads typed fields out of one JSON object and records a FieldError for an unsuitable value
 * instead of stopping at the first. A reader looks its key up through field, usually by way of
 * take, which settles what absence and null mean and tests the JSON kind. After a failure the
 * reader returns an empty or default value and reading goes on, so a record counts only once
 * finish has returned without throwing. Errors gather in errors_ in the order the fields were
 * read.
 */
#include "lv/object_reader.hpp"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "bounded_json/parse.hpp"

namespace lv {

// The test of a JSON kind, with the failure that names it.
struct JsonKind {
    // A plain function pointer is enough, as the lambdas below capture nothing.
    bool (*matches)(const Json&);
    std::string_view msg;
    std::string_view type;
};

namespace {

const JsonKind TEXT{[](const Json& v) { return v.is_string(); }, "Input should be a valid string",
                    "string_type"};
const JsonKind BOOLEAN{[](const Json& v) { return v.is_boolean(); },
                       "Input should be a valid boolean", "bool_type"};
// Integers are numbers too: both 5 and 5.0 pass.
const JsonKind NUMBER{[](const Json& v) { return v.is_number(); }, "Input should be a valid number",
                      "float_type"};
const JsonKind INTEGER{
    [](const Json& v) {
        // A float without a fraction counts as whole: 3.0 passes, 3.5 does not. So does 1e300,
        // which is left to the bounds check in optional_integer.
        return v.is_number_integer() ||
               (v.is_number_float() && std::trunc(v.get<double>()) == v.get<double>());
    },
    "Input should be a valid integer", "int_type"};
const JsonKind OBJECT{[](const Json& v) { return v.is_object(); },
                      "Input should be a valid dictionary", "dict_type"};
const JsonKind LIST{[](const Json& v) { return v.is_array(); }, "Input should be a valid list",
                    "list_type"};

// Only ASCII letters change: every name the records match against is ASCII.
std::string prepared(std::string text, Letters letters) {
    if (letters == Letters::lowered) {
        // Compared by hand, as std::tolower depends on the locale and is undefined for negative
        // char values. The bytes of multi-byte UTF-8 characters lie outside A to Z and pass
        // unchanged.
        std::ranges::transform(text, text.begin(), [](char c) {
            return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
        });
    }
    return text;
}

// 60000, 0.5: as short as the number allows.
std::string number_text(double number) {
    // A stream's default format keeps six significant digits and drops trailing zeros: 60000.0
    // gives 60000, but 1234567 would give 1.23457e+06.
    std::ostringstream text;
    text << number;
    return text.str();
}

// "Input should be 'a', 'b' or 'c'"
std::string choice_message(std::span<const std::string_view> names) {
    std::string text = "Input should be ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        // With three names, i = 1 adds a comma and i = 2, the last, adds " or "; a single name
        // gets neither.
        if (i > 0) text += i + 1 == names.size() ? " or " : ", ";
        text += "'" + std::string(names[i]) + "'";
    }
    return text;
}

}  // namespace

ObjectReader::ObjectReader(const Json& value, Location at)
    : object_(value.is_object() ? &value : nullptr), at_(std::move(at)) {
    if (object_ == nullptr) add({at_, std::string(OBJECT.msg), std::string(OBJECT.type)});
}

std::string ObjectReader::required_text(std::string_view key, Letters letters) {
    const Json* value = take(key, TEXT, Need::required);
    // The empty string stands in for a failed value; the failure is already in errors_, so the
    // caller need not test for it.
    return value ? prepared(value->get<std::string>(), letters) : std::string();
}

std::optional<std::string> ObjectReader::optional_text(std::string_view key) {
    const Json* value = take(key, TEXT, Need::nullable);
    return value ? std::optional(value->get<std::string>()) : std::nullopt;
}

std::optional<bool> ObjectReader::optional_bool(std::string_view key) {
    const Json* value = take(key, BOOLEAN, Need::nullable);
    return value ? std::optional(value->get<bool>()) : std::nullopt;
}

double ObjectReader::required_number(std::string_view key) {
    const Json* value = take(key, NUMBER, Need::required);
    return value ? value->get<double>() : 0.0;
}

std::optional<double> ObjectReader::optional_number(std::string_view key) {
    const Json* value = take(key, NUMBER, Need::nullable);
    return value ? std::optional(value->get<double>()) : std::nullopt;
}

std::optional<double> ObjectReader::optional_number(std::string_view key, double low, double high) {
    // The kind is checked first. A field of the wrong kind comes back empty and passes through
    // bounded untouched, so it gets one error, not two.
    return bounded(key, optional_number(key), low, high);
}

std::optional<std::int64_t> ObjectReader::optional_integer(std::string_view key, std::int64_t low,
                                                           std::int64_t high) {
    const Json* value = take(key, INTEGER, Need::nullable);
    // The range is tested on the double, before the cast to an integer: with a high of 10, 1e300
    // is refused here, where casting it would be undefined. Whole numbers are exact up to 2^53 in
    // magnitude, as they pass through double.
    const auto number = bounded(key, value ? std::optional(value->get<double>()) : std::nullopt,
                                static_cast<double>(low), static_cast<double>(high));
    return number ? std::optional(static_cast<std::int64_t>(*number)) : std::nullopt;
}

std::optional<double> ObjectReader::bounded(std::string_view key, std::optional<double> value,
                                            double low, double high) {
    if (!value) return value;
    // Both comparisons are strict, so the ends pass: from 0 to 100, 100 is kept and 100.5 is
    // refused.
    if (*value < low) {
        add({location_of(key), "Input should be greater than or equal to " + number_text(low),
             "greater_than_equal"});
        return std::nullopt;
    }
    if (*value > high) {
        add({location_of(key), "Input should be less than or equal to " + number_text(high),
             "less_than_equal"});
        return std::nullopt;
    }
    return value;
}

std::optional<Json> ObjectReader::optional_object(std::string_view key) {
    const Json* value = nullable_object(key);
    // The result is a copy, so it does not depend on the source JSON staying alive.
    return value ? std::optional(*value) : std::nullopt;
}

std::vector<std::string> ObjectReader::text_list(std::string_view key) {
    std::vector<std::string> texts;
    // Need::defaulted excuses absence but not null: an explicit null fails the list test and is
    // reported.
    const Json* list = take(key, LIST, Need::defaulted);
    if (list == nullptr) return texts;
    for (std::size_t i = 0; i < list->size(); ++i) {
        const Json& item = (*list)[i];
        if (item.is_string()) {
            texts.push_back(item.get<std::string>());
        } else {
            // The index extends the path, so a bad second item is located at the key, then 1. The
            // good items are still collected, which leaves the list shorter than the input.
            Location loc = location_of(key);
            loc.emplace_back(i);
            add({std::move(loc), std::string(TEXT.msg), std::string(TEXT.type)});
        }
    }
    return texts;
}

std::string ObjectReader::one_of(std::string_view key, std::span<const std::string_view> names,
                                 std::string_view fallback, Letters letters) {
    // Bypasses take so that a wrong kind and an unknown name give the same error, the one listing
    // the names. Null counts as present and is refused; the fallback is not silently used for it.
    const Json* value = field(key);
    if (value == nullptr) return std::string(fallback);
    if (value->is_string()) {
        std::string text = prepared(value->get<std::string>(), letters);
        // The prepared text is returned: under Letters::lowered, "ABC" comes back as "abc", and
        // the names must be lower case to match.
        if (std::ranges::find(names, text) != names.end()) return text;
    }
    add({location_of(key), choice_message(names), "enum"});
    return std::string(fallback);
}

void ObjectReader::limit_to(std::string_view key, std::span<const std::string_view> names,
                            Letters letters) {
    const Json* value = field(key);
    // Absent and non-text values are left to the read of the field as text, so that one mistake is
    // not reported twice.
    if (value == nullptr || !value->is_string()) return;
    if (std::ranges::find(names, prepared(value->get<std::string>(), letters)) == names.end())
        add({location_of(key), choice_message(names), "enum"});
}

Location ObjectReader::location_of(std::string_view key) const {
    Location loc = at_;
    loc.emplace_back(std::string(key));
    return loc;
}

void ObjectReader::add(FieldError error) { errors_.push_back(std::move(error)); }

void ObjectReader::finish(std::string_view record_name) const {
    if (!errors_.empty()) throw ValidationError(record_name, errors_);
}

const Json* ObjectReader::take(std::string_view key, const JsonKind& kind, Need need) {
    const Json* value = field(key);
    if (value == nullptr) {
        // Without an object the constructor has recorded the one failure, and a "missing" error
        // for each required field would only bury it.
        if (need == Need::required && object_ != nullptr) {
            add({location_of(key), "Field required", "missing"});
        }
        return nullptr;
    }
    // Under the other needs null goes on to the kind test, which it fails for all the kinds above.
    if (need == Need::nullable && value->is_null()) return nullptr;
    if (!kind.matches(*value)) {
        add({location_of(key), std::string(kind.msg), std::string(kind.type)});
        return nullptr;
    }
    return value;
}

const Json* ObjectReader::field(std::string_view key) const {
    if (object_ == nullptr) return nullptr;
    const auto found = object_->find(std::string(key));
    // The pointer leads into the caller's JSON, so it is valid only while that lives unchanged.
    return found == object_->end() ? nullptr : &*found;
}

const Json* ObjectReader::nullable_object(std::string_view key) {
    // Lets the optional_record template in the header ask for an object, as OBJECT is visible only
    // in this file.
    return take(key, OBJECT, Need::nullable);
}

Json parse_body_json(std::string_view text, std::string_view record_name) {
    Json value = bounded_json::parse<Json>(text, /*allow_exceptions=*/false);
    // With exceptions off, a syntax error shows as a discarded value; it is turned into the same
    // exception type that failing fields raise.
    if (value.is_discarded()) {
        throw ValidationError(record_name, {{{"body"}, "JSON decode error", "json_invalid"}});
    }
    return value;
}

}  // namespace lv
