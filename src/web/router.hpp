#pragma once
// Finds what answers a request: a route by method and exact path, else the mount or
// prefix route with the longest matching prefix.

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "web/server.hpp"

namespace web {

// Exactly one of the handlers is set.
struct Route {
    Handler handler;
    Dispatch dispatch;
    Effect effect = Effect::by_method;
    DeferredHandler deferred = {};
};

class Router {
  public:
    struct NotFound {};
    struct NotAllowed {
        std::string allow;  // the value of the Allow header
    };
    using Match = std::variant<NotFound, NotAllowed, const Route*, Mount*>;

    // Throw std::invalid_argument for a path without a leading "/" or a second
    // registration of the same method and path.
    void add(http::verb method, std::string path, Route route);
    // Every path under `prefix` answered by one route (the static files).
    void add_prefix(http::verb method, std::string prefix, Route route);
    void mount(std::string prefix, std::shared_ptr<Mount> mount);

    // A HEAD request finds the GET route when no HEAD route is registered.
    Match find(http::verb method, std::string_view path) const;
    // The mount under whose prefix `path` lies, for WebSocket upgrades.
    Mount* mount_for(std::string_view path) const;

  private:
    using Methods = std::map<http::verb, Route>;
    struct Prefixed {
        std::string prefix;
        Methods methods;
        std::shared_ptr<Mount> mount;
    };

    Prefixed& prefixed(std::string prefix);
    const Prefixed* prefixed_for(std::string_view path) const;

    std::map<std::string, Methods, std::less<>> exact_;
    std::vector<Prefixed> prefixed_;  // longest prefix first
};

}  // namespace web
