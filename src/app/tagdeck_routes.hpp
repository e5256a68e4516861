#pragma once

#include <cstdint>
#include <memory>

#include "rfid/tagdeck/socket_proxy_server.hpp"
#include "rfid/tagdeck/upstream_discovery.hpp"

namespace app {

class LVApp;

// The tag-board routes, run off the serial executor since a LAN search takes seconds:
//   GET /api/local_ip        the board's address when one answers, else the workstation's own
//   GET /tagdeck_proxy_ip    sets the relay's board address given by the user, or with no
//                            address clears it and searches the LAN
// `relay` is null when the relay could not start. Searches probe `board_port`.
void register_tagdeck_routes(LVApp& app, std::shared_ptr<rfid::tagdeck::SocketProxyServer> relay,
                             std::shared_ptr<rfid::tagdeck::UpstreamDiscovery> discovery,
                             std::uint16_t board_port);

}  // namespace app
