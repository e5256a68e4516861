#include "web/router.hpp"

#include <algorithm>
#include <stdexcept>

namespace web {

namespace {

void check_path(std::string_view path) {
    if (!path.starts_with('/')) {
        throw std::invalid_argument("path must start with \"/\": \"" + std::string(path) + "\"");
    }
}

void add_method(std::map<http::verb, Route>& methods, http::verb method, std::string_view path,
                Route route) {
    if (!methods.emplace(method, std::move(route)).second) {
        throw std::invalid_argument("route registered twice: " +
                                    std::string(http::to_string(method)) + " " + std::string(path));
    }
}

Router::Match match_method(const std::map<http::verb, Route>& methods, http::verb method) {
    auto found = methods.find(method);
    if (found == methods.end() && method == http::verb::head) found = methods.find(http::verb::get);
    if (found != methods.end()) return &found->second;

    std::string allow;
    for (const auto& [registered, route] : methods) {
        if (!allow.empty()) allow += ", ";
        allow += std::string(http::to_string(registered));
        if (registered == http::verb::get && !methods.contains(http::verb::head)) allow += ", HEAD";
    }
    return Router::NotAllowed{std::move(allow)};
}

}  // namespace

void Router::add(http::verb method, std::string path, Route route) {
    check_path(path);
    auto& methods = exact_[path];
    add_method(methods, method, path, std::move(route));
}

void Router::add_prefix(http::verb method, std::string prefix, Route route) {
    auto& entry = prefixed(std::move(prefix));
    add_method(entry.methods, method, entry.prefix, std::move(route));
}

void Router::mount(std::string prefix, std::shared_ptr<Mount> mount) {
    auto& entry = prefixed(std::move(prefix));
    if (entry.mount) throw std::invalid_argument("prefix mounted twice: " + entry.prefix);
    entry.mount = std::move(mount);
}

Router::Prefixed& Router::prefixed(std::string prefix) {
    check_path(prefix);
    auto found = std::ranges::find(prefixed_, prefix, &Prefixed::prefix);
    if (found != prefixed_.end()) return *found;
    const auto position = std::ranges::find_if(
        prefixed_, [&](const Prefixed& entry) { return entry.prefix.size() < prefix.size(); });
    return *prefixed_.insert(position, Prefixed{std::move(prefix), {}, nullptr});
}

const Router::Prefixed* Router::prefixed_for(std::string_view path) const {
    const auto found = std::ranges::find_if(
        prefixed_, [&](const Prefixed& entry) { return path.starts_with(entry.prefix); });
    return found == prefixed_.end() ? nullptr : &*found;
}

Router::Match Router::find(http::verb method, std::string_view path) const {
    if (const auto exact = exact_.find(path); exact != exact_.end()) {
        return match_method(exact->second, method);
    }
    const auto* entry = prefixed_for(path);
    if (!entry) return NotFound{};
    if (entry->mount) return entry->mount.get();
    return match_method(entry->methods, method);
}

Mount* Router::mount_for(std::string_view path) const {
    const auto* entry = prefixed_for(path);
    return entry ? entry->mount.get() : nullptr;
}

}  // namespace web
