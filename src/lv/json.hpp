#pragma once
// The JSON type of the request records: objects keep their keys in insertion order.

#include <nlohmann/json.hpp>

namespace lv {

using Json = nlohmann::ordered_json;

}  // namespace lv
