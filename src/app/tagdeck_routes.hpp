#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "rfid/tagdeck/socket_proxy_server.hpp"

namespace app {

class LVApp;

// Searches the LAN for the tag board; its address, or none when no board answers.
using BoardSearch = std::function<std::optional<std::string>()>;

// GET /tagdeck_proxy_ip: sets the relay's board address given by the user, or with no
// address clears it and searches the LAN. `relay` is null when the relay could not start.
void register_tagdeck_routes(LVApp& app, std::shared_ptr<rfid::tagdeck::SocketProxyServer> relay,
                             BoardSearch search);

}  // namespace app
