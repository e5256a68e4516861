#include "rfid/tagdeck/local_address.hpp"

#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <string_view>

namespace rfid::tagdeck {

namespace asio = boost::asio;
using asio::ip::udp;

namespace {

// Tried in turn: the route to the internet first, then one into each private range.
constexpr std::array<std::string_view, 4> route_targets{"8.8.8.8", "10.255.255.255",
                                                        "172.31.255.255", "192.168.255.255"};
constexpr std::array<std::string_view, 3> private_prefixes{"192.168.", "10.", "172."};

bool is_private(const std::string& address) {
    for (const auto prefix : private_prefixes) {
        if (address.starts_with(prefix)) return true;
    }
    return false;
}

// The source address the kernel would choose towards `target`, or none without a route.
std::optional<std::string> source_address_towards(asio::io_context& io, std::string_view target) {
    boost::system::error_code error;
    udp::socket socket(io);
    socket.open(udp::v4(), error);
    if (error) return std::nullopt;
    socket.connect(udp::endpoint(asio::ip::make_address_v4(target), 80), error);
    if (error) return std::nullopt;
    const auto local = socket.local_endpoint(error);
    if (error) return std::nullopt;
    return local.address().to_string();
}

}  // namespace

std::optional<std::string> discover_local_ip() {
    asio::io_context io;
    for (const auto target : route_targets) {
        const auto address = source_address_towards(io, target);
        if (address && is_private(*address)) return address;
    }
    return std::nullopt;
}

std::vector<std::string> subnet_hosts(const std::string& local) {
    boost::system::error_code error;
    const auto address = asio::ip::make_address_v4(local, error);
    if (error) return {};
    const auto network = address.to_uint() & 0xFFFFFF00u;
    std::vector<std::string> hosts;
    for (std::uint32_t host = 1; host < 255; ++host) {
        const asio::ip::address_v4 candidate(network | host);
        if (candidate != address) hosts.push_back(candidate.to_string());
    }
    return hosts;
}

}  // namespace rfid::tagdeck
