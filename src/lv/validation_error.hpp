#pragma once
// A validation refusal: every failing field of a request, and the one answer the service gives for
// it.

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lv/json.hpp"

namespace lv {

// Where a failing value sits: object keys and list indices from the outside in, e.g. ["body",
// "units", 2].
using LocationPart = std::variant<std::string, std::size_t>;
using Location = std::vector<LocationPart>;

// The location as one text, parts joined by ".", e.g. "body.units.2".
std::string location_text(const Location& loc);

struct FieldError {
    Location loc;
    std::string msg;   // for people, e.g. "Field required"
    std::string type;  // for programs, e.g. "missing", "string_type", "enum"

    bool operator==(const FieldError&) const = default;
};

// A record refused; carries every failing field, not only the first.
class ValidationError : public std::invalid_argument {
  public:
    ValidationError(std::string_view record_name, std::vector<FieldError> errors);

    const std::vector<FieldError>& errors() const noexcept { return errors_; }

  private:
    std::vector<FieldError> errors_;
};

// Every validation refusal of the service is answered with status 400 and the body
// {"detail": [{"loc": [...], "msg": "...", "type": "..."}, ...]}, one entry per failing field:
// the form the front end already reads. The other refusals of the routes keep their own error
// record.
inline constexpr int VALIDATION_REFUSAL_STATUS = 400;

struct RefusalAnswer {
    int status;
    Json body;
};

RefusalAnswer refusal_answer(const ValidationError& refusal);

}  // namespace lv
