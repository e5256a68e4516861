#pragma once
// How the stand-in backend misbehaves, for testing how its callers cope.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace sim::backend {

enum class Failure {
    none,           // answers as a healthy backend does
    unauthorized,   // 401 with a JSON body, whatever the token
    forbidden,      // 403 with a JSON body
    server_error,   // 500 with a JSON body
    not_json,       // 200 with an HTML page
    not_utf8,       // 200 with a text that is neither JSON nor valid UTF-8
    redirect_loop,  // 307 back to the same address, endlessly
    dropped,        // the connection closes without an answer, as when the backend goes away
};

struct Behaviour {
    Failure failure = Failure::none;
    // Every answer comes this much later: a slow backend.
    std::chrono::milliseconds delay{0};

    bool operator==(const Behaviour&) const = default;
};

// The names used on the command line and by the control route: "none", "unauthorized",
// "forbidden", "server_error", "not_json", "not_utf8", "redirect_loop", "dropped".
std::string_view failure_name(Failure failure);
// Every name, in the order above.
const std::vector<std::string_view>& failure_names();
// Throws std::invalid_argument for an unknown name.
Failure failure_from_name(std::string_view name);

}  // namespace sim::backend
