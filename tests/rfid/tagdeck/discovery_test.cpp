// The LAN search, inside the network namespace that tests/support/in_network_namespace makes:
// the workstation is 10.77.0.1/24 on lan0, and the hosts a test plays are addresses it adds
// on lan1. Outside such a namespace every test is skipped: none may probe a real network.

#include <gtest/gtest.h>
#include <net/if.h>

#include <cstdlib>
#include <future>
#include <set>
#include <string>

#include "nvhw/cameras/log_capture.hpp"
#include "nvhw/logging.hpp"
#include "rfid/tagdeck/upstream_discovery.hpp"
#include "sim/tag_board.hpp"

namespace rfid::tagdeck {
namespace {

using namespace std::chrono_literals;

// True when the process sees only the test's own interfaces.
bool in_test_namespace() {
    const char* marker = std::getenv("LV_IN_TEST_NETNS");
    if (!marker || std::string(marker) != "1") return false;
    std::set<std::string> names;
    auto* interfaces = if_nameindex();
    if (!interfaces) return false;
    for (auto* entry = interfaces; entry->if_index != 0; ++entry) names.insert(entry->if_name);
    if_freenameindex(interfaces);
    return names == std::set<std::string>{"lo", "lan0", "lan1"};
}

void ip(const std::string& arguments) {
    ASSERT_EQ(std::system(("ip " + arguments + " >/dev/null 2>&1").c_str()), 0)
        << "ip " << arguments;
}

// A tag board on a host of the test LAN.
std::unique_ptr<sim::TagBoard> board_at(const std::string& address) {
    sim::TagBoardSettings settings;
    settings.address = address;
    return std::make_unique<sim::TagBoard>(settings);
}

class DiscoveryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!in_test_namespace()) {
            GTEST_SKIP() << "not inside the test's own network namespace "
                            "(run through tests/support/in_network_namespace)";
        }
        nvhw::get_logger("lvs.rfid.tagdeck.netutils")->set_level(nvhw::Level::DEBUG);
        log = std::make_unique<nvhw::cameras::testing::LogCapture>("lvs.rfid.tagdeck.netutils");
    }
    void TearDown() override {
        if (!in_test_namespace()) return;
        log.reset();
        ip("addr flush dev lan1");
        set_workstation_address("10.77.0.1/24");
    }

    // The workstation's only address, with the default route through it.
    static void set_workstation_address(const std::string& cidr) {
        ip("addr flush dev lan0");
        ip("addr add " + cidr + " dev lan0");
        ip("route replace default dev lan0");
    }
    static void add_host(const std::string& address) { ip("addr add " + address + "/32 dev lan1"); }

    std::unique_ptr<nvhw::cameras::testing::LogCapture> log;
};

TEST_F(DiscoveryTest, FindsTheBoardPastAHostThatNeverAnswersThenServesItFromTheCache) {
    add_host("10.77.0.10");
    add_host("10.77.0.42");
    auto silent = board_at("10.77.0.10");
    silent->set_slow_handshake(true);
    auto board = board_at("10.77.0.42");

    UpstreamDiscovery discovery;
    EXPECT_EQ(discovery.discover_upstream_ws_host(8081), "10.77.0.42");
    EXPECT_EQ(board->accepted_connections(), 1);
    EXPECT_EQ(silent->accepted_connections(), 1);
    EXPECT_EQ(log->lines(), (std::vector<std::string>{
                                "DEBUG Scanning subnet 10.77.0.1/24 for websocket on port 8081",
                                "INFO Discovered upstream websocket at 10.77.0.42:8081"}));

    // Within the cache time the board is not probed again; after it, it is.
    EXPECT_EQ(discovery.discover_upstream_ws_host(8081), "10.77.0.42");
    EXPECT_EQ(board->accepted_connections(), 1);
    EXPECT_EQ(discovery.discover_upstream_ws_host(8081, 0s), "10.77.0.42");
    EXPECT_EQ(board->accepted_connections(), 2);
}

TEST_F(DiscoveryTest, AFailedSearchIsSearchedAgainAndTheLocalAddressIsNeverProbed) {
    auto on_the_workstation = board_at("10.77.0.1");
    UpstreamDiscovery discovery;
    EXPECT_EQ(discovery.discover_upstream_ws_host(8081), std::nullopt);
    EXPECT_EQ(on_the_workstation->accepted_connections(), 0);
    EXPECT_EQ(log->count("WARNING No upstream websocket discovered on subnet for 10.77.0.1:8081"),
              1u);

    add_host("10.77.0.200");
    auto board = board_at("10.77.0.200");
    EXPECT_EQ(discovery.discover_upstream_ws_host(8081), "10.77.0.200");
    EXPECT_EQ(on_the_workstation->accepted_connections(), 0);
}

TEST_F(DiscoveryTest, TwoSearchesAtOnceBothFindTheBoard) {
    add_host("10.77.0.42");
    auto board = board_at("10.77.0.42");
    UpstreamDiscovery discovery;
    auto first =
        std::async(std::launch::async, [&] { return discovery.discover_upstream_ws_host(); });
    auto second =
        std::async(std::launch::async, [&] { return discovery.discover_upstream_ws_host(); });
    EXPECT_EQ(first.get(), "10.77.0.42");
    EXPECT_EQ(second.get(), "10.77.0.42");
}

// Which of the workstation's addresses count as its LAN address; without one no host is probed.
TEST_F(DiscoveryTest, OnlyAPrivateAddressIsTheWorkstationsAndWithoutOneNothingIsProbed) {
    const struct {
        std::string cidr;
        std::optional<std::string> local;
    } cases[] = {
        {"192.168.7.1/24", "192.168.7.1"},
        {"10.1.2.3/24", "10.1.2.3"},
        {"172.20.0.5/24", "172.20.0.5"},
        {"172.40.0.5/24", "172.40.0.5"},  // any 172. address counts
        {"203.0.113.1/24", std::nullopt},
        {"100.64.0.1/24", std::nullopt},
    };
    for (const auto& c : cases) {
        set_workstation_address(c.cidr);
        EXPECT_EQ(discover_local_ip(), c.local) << c.cidr;
    }

    set_workstation_address("203.0.113.1/24");
    add_host("203.0.113.42");
    auto board = board_at("203.0.113.42");
    UpstreamDiscovery discovery;
    EXPECT_EQ(discovery.discover_upstream_ws_host(8081), std::nullopt);
    EXPECT_EQ(board->accepted_connections(), 0);
    EXPECT_EQ(log->lines(), std::vector<std::string>{});

    ip("addr flush dev lan0");
    EXPECT_EQ(discover_local_ip(), std::nullopt) << "no address, no route";
}

}  // namespace
}  // namespace rfid::tagdeck
