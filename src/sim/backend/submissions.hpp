#pragma once
// The stand-in's answers to stone submissions: register, authenticate and identify.

#include <array>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sim::backend {

enum class Action { register_stone, authenticate, identify };

struct ActionEndpoint {
    std::string_view path;  // under the base path
    Action action;
};

inline constexpr std::array<ActionEndpoint, 3> action_endpoints{{
    {"LVI/register/", Action::register_stone},
    {"LVI/authenticate/", Action::authenticate},
    {"LVI/identify/", Action::identify},
}};

// What is wrong with a submission body, as an object of key to reason; empty when the
// body has every key of a submission with the right type and a PNG image.
nlohmann::ordered_json submission_errors(const nlohmann::ordered_json& body);

// Remembers the stones registered so far, so that authentication and identification
// answer consistently with the registrations: a stone is authentic when its ID was
// registered, and identified as the latest registration of its stone type.
class StoneRegistry {
  public:
    // `submission` has passed submission_errors. The answer carries the submission's "ID".
    nlohmann::ordered_json answer(Action action, const nlohmann::ordered_json& submission);

  private:
    static constexpr std::size_t capacity = 1000;
    std::vector<std::pair<std::string, std::string>> registered_;  // ID, stone type; oldest first
};

}  // namespace sim::backend
