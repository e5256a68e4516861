#include "app/tagdeck_routes.hpp"

#include "app/lvapp.hpp"
#include "rfid/tagdeck/target_address.hpp"

namespace app {

namespace http = web::http;

namespace {

web::Response message(http::status status, std::string_view text,
                      std::optional<std::string> ip = std::nullopt) {
    nlohmann::ordered_json body{{"message", text}};
    if (ip) body["ip"] = *ip;
    return web::json_response(status, body);
}

using rfid::tagdeck::SocketProxyServer;
using rfid::tagdeck::UpstreamDiscovery;

web::Response get_ip(UpstreamDiscovery& discovery, std::uint16_t board_port) {
    const auto local = discovery.discover_local_ip();
    if (const auto upstream = discovery.discover_upstream_ws_host(board_port)) {
        return web::json_response(http::status::ok,
                                  {{"ip", *upstream},
                                   {"local_ip", local ? nlohmann::json(*local) : nullptr},
                                   {"upstream", true}});
    }
    if (local) {
        return web::json_response(http::status::ok,
                                  {{"ip", *local}, {"local_ip", *local}, {"upstream", false}});
    }
    return web::json_response(http::status::internal_server_error,
                              {{"error", "could not determine local or upstream IP"}});
}

web::Response set_user_ip(SocketProxyServer* relay, UpstreamDiscovery& discovery,
                          const std::string& target_ip) {
    if (!relay) return message(http::status::internal_server_error, "Proxy server is down");
    if (!target_ip.empty()) {
        // The address becomes part of the board's URL: nothing may change its port or path.
        if (!rfid::tagdeck::is_valid_target_address(target_ip)) {
            return message(http::status::bad_request, "invalid target ip");
        }
        if (relay->user_defined_ip() == target_ip) {
            return message(http::status::ok, "ip already saved", target_ip);
        }
        relay->set_user_defined_ip(target_ip);
        return message(http::status::ok, "updated target ip", target_ip);
    }
    relay->set_user_defined_ip(std::nullopt);
    const auto found = discovery.discover_upstream_ws_host(relay->settings().upstream_port);
    if (!found) {
        return message(http::status::bad_request, "could not find a tagdeck in the local network");
    }
    relay->set_resolved_target_ip(*found);
    return message(http::status::ok, "updated target ip", *found);
}

}  // namespace

void register_tagdeck_routes(LVApp& app, std::shared_ptr<SocketProxyServer> relay,
                             std::shared_ptr<UpstreamDiscovery> discovery,
                             std::uint16_t board_port) {
    app.server().route(
        http::verb::get, "/api/local_ip",
        [discovery, board_port](const web::Exchange&) { return get_ip(*discovery, board_port); },
        web::Dispatch::blocking, web::Effect::acts);
    app.server().route(
        http::verb::get, "/tagdeck_proxy_ip",
        [relay = std::move(relay), discovery](const web::Exchange& exchange) {
            return set_user_ip(relay.get(), *discovery, exchange.query_value("target_ip"));
        },
        web::Dispatch::blocking, web::Effect::acts);
}

}  // namespace app
