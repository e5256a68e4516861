#pragma once
// Validation of a JSON object into a record, collecting every failing field.
//
// A record is a struct with a default constructor, a `static constexpr std::string_view
// record_name` and `void read_fields(ObjectReader&)`, which takes each of its fields from the
// reader; a record that extends another reads the base's fields first. Keys that a record does not
// read are ignored.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lv/json.hpp"
#include "lv/validation_error.hpp"

namespace lv {

// How a text is prepared before it is tested (some fields are matched without regard to case).
enum class Letters { as_given, lowered };

struct JsonKind;  // a JSON kind a field must have

class ObjectReader {
  public:
    // A value that is not an object is one failure at `at`; its fields then read as absent,
    // silently. The reader refers to `value`, which must outlive it.
    ObjectReader(const Json& value, Location at);

    // Present, a JSON string.
    std::string required_text(std::string_view key, Letters letters = Letters::as_given);
    // Absent and null give none; anything else must be of the JSON kind named.
    std::optional<std::string> optional_text(std::string_view key);
    std::optional<bool> optional_bool(std::string_view key);
    // Present, a JSON number (0 when it fails).
    double required_number(std::string_view key);
    std::optional<double> optional_number(std::string_view key);
    // As above, and from `low` to `high`.
    std::optional<double> optional_number(std::string_view key, double low, double high);
    // Absent and null give none; otherwise a whole JSON number from `low` to `high`.
    std::optional<std::int64_t> optional_integer(std::string_view key, std::int64_t low,
                                                 std::int64_t high);
    std::optional<Json> optional_object(std::string_view key);
    // Absent gives an empty list; otherwise a JSON list of strings.
    std::vector<std::string> text_list(std::string_view key);
    // Absent gives `fallback`; otherwise a JSON string equal to one of `names` after preparation.
    std::string one_of(std::string_view key, std::span<const std::string_view> names,
                       std::string_view fallback, Letters letters = Letters::as_given);
    // For a record that narrows a text field of its base: a value that passed as text must,
    // after preparation, equal one of `names`.
    void limit_to(std::string_view key, std::span<const std::string_view> names,
                  Letters letters = Letters::as_given);
    // Absent and null give none; an object is validated as `Record`, its failures joining ours.
    template <class Record>
    std::optional<Record> optional_record(std::string_view key);

    const Location& location() const noexcept { return at_; }
    Location location_of(std::string_view key) const;
    // For rules of a record's own, such as one field bounding another.
    void add(FieldError error);
    // Whether a field has failed so far: rules across fields apply only to fields that passed.
    bool failed() const noexcept { return !errors_.empty(); }

    // Throws the ValidationError listing every failure so far, if there is any.
    void finish(std::string_view record_name) const;

  private:
    enum class Need { required, defaulted, nullable };

    // The value under `key` when it passes; nullptr when absent, null where allowed, or refused.
    const Json* take(std::string_view key, const JsonKind& kind, Need need);
    const Json* field(std::string_view key) const;
    const Json* nullable_object(std::string_view key);
    // A number outside [low, high] is a failure; the number is kept only when inside.
    std::optional<double> bounded(std::string_view key, std::optional<double> value, double low,
                                  double high);

    const Json* object_;  // nullptr when the value is not an object
    Location at_;
    std::vector<FieldError> errors_;
};

template <class Record>
std::optional<Record> ObjectReader::optional_record(std::string_view key) {
    const Json* value = nullable_object(key);
    if (value == nullptr) return std::nullopt;
    ObjectReader nested(*value, location_of(key));
    Record record;
    record.read_fields(nested);
    for (auto& error : nested.errors_) add(std::move(error));
    return record;
}

// Validates `value` as a Record, its failures located under `at`.
template <class Record>
Record parse(const Json& value, const Location& at = {}) {
    ObjectReader reader(value, at);
    Record record;
    record.read_fields(reader);
    reader.finish(Record::record_name);
    return record;
}

// A request body given as text, as JSON; a body that is not JSON is refused as `record_name`, its
// failure located at "body".
Json parse_body_json(std::string_view text, std::string_view record_name);

// Validates a request body given as text: the body must be JSON, its failures are located under
// "body".
template <class Record>
Record parse_body(std::string_view text) {
    return parse<Record>(parse_body_json(text, Record::record_name), {"body"});
}

}  // namespace lv
