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

web::Response set_user_ip(rfid::tagdeck::SocketProxyServer* relay, const BoardSearch& search,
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
    const auto found = search();
    if (!found) {
        return message(http::status::bad_request, "could not find a tagdeck in the local network");
    }
    relay->set_resolved_target_ip(*found);
    return message(http::status::ok, "updated target ip", *found);
}

}  // namespace

void register_tagdeck_routes(LVApp& app, std::shared_ptr<rfid::tagdeck::SocketProxyServer> relay,
                             BoardSearch search) {
    app.server().route(
        http::verb::get, "/tagdeck_proxy_ip",
        [relay = std::move(relay), search = std::move(search)](const web::Exchange& exchange) {
            return set_user_ip(relay.get(), search, exchange.query_value("target_ip"));
        },
        web::Dispatch::io);
}

}  // namespace app
