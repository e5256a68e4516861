#include "rfid/tagdeck/local_address.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace rfid::tagdeck {
namespace {

TEST(SubnetHosts, EveryHostOfTheSlash24ButTheLocalOneInAscendingOrder) {
    const auto hosts = subnet_hosts("192.168.1.77");
    ASSERT_EQ(hosts.size(), 253u);
    EXPECT_EQ(hosts.front(), "192.168.1.1");
    EXPECT_EQ(hosts[75], "192.168.1.76");
    EXPECT_EQ(hosts[76], "192.168.1.78");
    EXPECT_EQ(hosts.back(), "192.168.1.254");
    EXPECT_EQ(std::ranges::count(hosts, "192.168.1.77"), 0);
}

TEST(SubnetHosts, AMalformedAddressHasNone) {
    for (const auto* address : {"", "192.168.1", "192.168.1.300", "host", "::1"}) {
        EXPECT_TRUE(subnet_hosts(address).empty()) << address;
    }
}

}  // namespace
}  // namespace rfid::tagdeck
