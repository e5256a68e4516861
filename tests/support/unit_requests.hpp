#pragma once
// What a unit under test is asked through the action route, and what reached the stand-in
// backend.

#include <string>
#include <utility>
#include <vector>

#include "lv/records.hpp"
#include "sim/backend/standin_backend.hpp"

namespace support {

// An action request as the action route hands it on: validated, with the caller's token.
inline lv::ActionRequest routed_action_request(const lv::Json& body) {
    lv::ActionRequest parsed = lv::parse<lv::ActionRequest>(body);
    parsed.token = "user-token";
    return parsed;
}

// The submissions the stand-in received.
inline std::vector<sim::backend::RecordedRequest> submissions_to(
    const sim::backend::StandinBackend& backend) {
    std::vector<sim::backend::RecordedRequest> found;
    for (auto& recorded : backend.requests())
        if (recorded.path.find("/LVI/") != std::string::npos) found.push_back(std::move(recorded));
    return found;
}

}  // namespace support
