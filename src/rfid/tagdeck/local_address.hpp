#pragma once
// The workstation's own private IPv4 address and the /24 subnet around it.

#include <optional>
#include <string>
#include <vector>

namespace rfid::tagdeck {

// The private IPv4 address (beginning "192.168.", "10." or "172.") of the interface that
// would carry traffic to a public, then to each private broadcast address; none without one.
// Sends no packet: connecting a datagram socket only chooses the route.
std::optional<std::string> discover_local_ip();

// Every host address of the /24 subnet holding `local` in ascending order, without the
// network and broadcast addresses and without `local` itself; empty for a malformed address.
std::vector<std::string> subnet_hosts(const std::string& local);

}  // namespace rfid::tagdeck
