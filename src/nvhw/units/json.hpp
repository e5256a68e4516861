#pragma once
// The JSON type of the unit framework: hardware records, status records, backend replies.
// Objects keep their keys in insertion order.

#include <nlohmann/json.hpp>

namespace nvhw {

using Json = nlohmann::ordered_json;

}  // namespace nvhw
