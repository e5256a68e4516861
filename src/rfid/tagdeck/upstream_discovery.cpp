#include "rfid/tagdeck/upstream_discovery.hpp"

#include <algorithm>
#include <atomic>
#include <thread>

#include "nvhw/logging.hpp"
#include "rfid/tagdeck/websocket_probe.hpp"

namespace rfid::tagdeck {

namespace {

const std::shared_ptr<nvhw::Logger>& netutils_logger() {
    static const auto logger = nvhw::get_logger("lvs.rfid.tagdeck.netutils");
    return logger;
}

}  // namespace

UpstreamDiscovery::UpstreamDiscovery(SearchArea area, SearchSettings settings)
    : area_(std::move(area)), settings_(settings) {}

std::optional<std::string> UpstreamDiscovery::discover_local_ip() const { return area_.local_ip(); }

std::optional<std::string> UpstreamDiscovery::discover_upstream_ws_host(
    std::uint16_t port, std::chrono::duration<double> cache_ttl) {
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(cache_mutex_);
        if (cached_ip_ && !cached_ip_->empty() && now - cached_at_ < cache_ttl) return cached_ip_;
    }
    const auto local = discover_local_ip();
    if (!local) return std::nullopt;
    const auto hosts = area_.candidates(*local);
    if (hosts.empty()) return std::nullopt;

    const auto& logger = netutils_logger();
    logger->debug("Scanning subnet {}/24 for websocket on port {}", *local, port);
    auto found = probe_all(hosts, port);
    {
        std::lock_guard lock(cache_mutex_);
        cached_ip_ = found;
        cached_at_ = now;
    }
    if (found) {
        logger->info("Discovered upstream websocket at {}:{}", *found, port);
    } else {
        logger->warning("No upstream websocket discovered on subnet for {}:{}", *local, port);
    }
    return found;
}

// Probes the hosts in ascending order on a pool of threads; the first host to answer wins
// and the probes not yet begun then fail at once. Returns when every probe has ended.
std::optional<std::string> UpstreamDiscovery::probe_all(const std::vector<std::string>& hosts,
                                                        std::uint16_t port) const {
    std::atomic<std::size_t> next = 0;
    std::atomic<bool> found = false;
    std::optional<std::string> winner;  // written once, by the probe that set `found`
    const auto probe_queue = [&] {
        for (auto index = next++; index < hosts.size(); index = next++) {
            if (found) continue;
            bool accepted = false;
            try {
                accepted = accepts_websocket(hosts[index], port, settings_.probe_timeout);
            } catch (const std::exception&) {
                // A probe that fails unexpectedly is a host that did not answer.
            }
            if (accepted && !found.exchange(true)) winner = hosts[index];
        }
    };
    {
        std::vector<std::jthread> pool;
        const auto threads = std::min(settings_.max_probe_threads, hosts.size());
        for (std::size_t i = 0; i < threads; ++i) pool.emplace_back(probe_queue);
    }
    return winner;
}

}  // namespace rfid::tagdeck
