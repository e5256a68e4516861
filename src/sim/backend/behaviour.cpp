#include "sim/backend/behaviour.hpp"

#include <array>
#include <stdexcept>
#include <utility>

namespace sim::backend {
namespace {

constexpr std::array<std::pair<Failure, std::string_view>, 5> names{{
    {Failure::none, "none"},
    {Failure::unauthorized, "unauthorized"},
    {Failure::server_error, "server_error"},
    {Failure::not_json, "not_json"},
    {Failure::dropped, "dropped"},
}};

}  // namespace

const std::vector<std::string_view>& failure_names() {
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
    for (const auto& [failure, known] : names) {
        if (known == name) return failure;
    }
    throw std::invalid_argument("unknown failure mode \"" + std::string(name) +
                                "\" (none, unauthorized, server_error, not_json, dropped)");
}

}  // namespace sim::backend
