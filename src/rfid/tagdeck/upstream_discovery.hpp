#pragma once
// The LAN search for the tag board: which host of the workstation's subnet accepts a
// WebSocket connection on the board's port, with the last result kept for a while.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "rfid/tagdeck/local_address.hpp"

namespace rfid::tagdeck {

// Where a search looks: the workstation's own address, and the hosts probed around it.
struct SearchArea {
    std::function<std::optional<std::string>()> local_ip = discover_local_ip;
    std::function<std::vector<std::string>(const std::string& local)> candidates = subnet_hosts;
};

struct SearchSettings {
    // Limit on each probe's connecting and on its opening handshake.
    std::chrono::milliseconds probe_timeout{500};
    std::size_t max_probe_threads = 32;
};

class UpstreamDiscovery {
  public:
    explicit UpstreamDiscovery(SearchArea area = {}, SearchSettings settings = {});

    // The workstation's own address, as the search sees it.
    std::optional<std::string> discover_local_ip() const;

    // The host that accepts a WebSocket connection on `port`, or none. A found address is
    // reused for `cache_ttl` from the start of the search that found it; a failed search is
    // never reused. Blocks for the search (seconds); concurrent calls each search.
    std::optional<std::string> discover_upstream_ws_host(
        std::uint16_t port = 8081,
        std::chrono::duration<double> cache_ttl = std::chrono::seconds(5));

  private:
    std::optional<std::string> probe_all(const std::vector<std::string>& hosts,
                                         std::uint16_t port) const;

    const SearchArea area_;
    const SearchSettings settings_;
    std::mutex cache_mutex_;
    std::optional<std::string> cached_ip_;
    std::chrono::steady_clock::time_point cached_at_;
};

}  // namespace rfid::tagdeck
