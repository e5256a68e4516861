#pragma once
// The request target split into its percent-decoded path and query parameters.

#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

namespace web {

using Query = std::multimap<std::string, std::string>;

// A target that is not an origin-form path or carries a broken percent escape.
class BadTarget : public std::invalid_argument {
  public:
    using std::invalid_argument::invalid_argument;
};

struct Target {
    std::string path;
    Query query;
};

// "/a%20b?x=1&y=two+words" gives path "/a b" and query {x: "1", y: "two words"}.
Target parse_target(std::string_view target);
// Query parameters in order; `+` stands for a space, a key without `=` has an empty value.
Query parse_query(std::string_view query);
std::string percent_decode(std::string_view text, bool plus_is_space);

}  // namespace web
