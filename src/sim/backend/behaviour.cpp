/*
 * Converts failure modes to and from their names by searching one table, which also sets the order
 * of failure_names() and of the names listed in the error text. A mode without a row in it makes
 * failure_name() throw.
 */
#include "sim/backend/behaviour.hpp"

#include <array>
#include <stdexcept>
#include <string>
#include <utility>

namespace sim::backend {
namespace {

constexpr std::array<std::pair<Failure, std::string_view>, 8> names{{
    {Failure::none, "none"},
    {Failure::unauthorized, "unauthorized"},
    {Failure::forbidden, "forbidden"},
    {Failure::server_error, "server_error"},
    {Failure::not_json, "not_json"},
    {Failure::not_utf8, "not_utf8"},
    {Failure::redirect_loop, "redirect_loop"},
    {Failure::dropped, "dropped"},
}};

}  // namespace

const std::vector<std::string_view>& failure_names() {
    // Built once, on the first call, which is thread-safe for a local static. The views refer to
    // string literals, so they stay valid.
    static const std::vector<std::string_view> all = [] {
        std::vector<std::string_view> listed;
        for (const auto& [_, name] : names) listed.push_back(name);
        return listed;
    }();
    return all;
}

std::string_view failure_name(Failure failure) {
    for (const auto& [known, name] : names) {
        if (known == failure) return name;
    }
    throw std::invalid_argument("unknown failure mode");
}

Failure failure_from_name(std::string_view name) {
    std::string known_names;
    for (const auto& [failure, known] : names) {
        if (known == name) return failure;
        // Collects the names passed over, so the message lists them all when none matches.
        known_names += (known_names.empty() ? "" : ", ") + std::string(known);
    }
    throw std::invalid_argument("unknown failure mode \"" + std::string(name) + "\" (" +
                                known_names + ")");
}

}  // namespace sim::backend
