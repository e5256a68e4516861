#include "rfid/tagdeck/target_address.hpp"

#include <gtest/gtest.h>

#include <string>

namespace rfid::tagdeck {
namespace {

TEST(TargetAddress, AcceptsDottedAddressesAndHostNames) {
    for (const std::string& address : std::initializer_list<std::string>{
             "127.0.0.2", "192.168.1.40", "tagdeck", "tagdeck-01.local", std::string(253, 'a')}) {
        EXPECT_TRUE(is_valid_target_address(address)) << address;
    }
}

TEST(TargetAddress, RefusesWhatCouldChangeTheUrlsPortOrPath) {
    for (const std::string& address : std::initializer_list<std::string>{
             "", "host:80/x", "a@b", "127.0.0.2:9000", "host/path", "host?q", "host#f", "a b",
             "[::1]", "..", ".host", "host.", "a..b", "ho%73t", std::string(254, 'a')}) {
        EXPECT_FALSE(is_valid_target_address(address)) << address;
    }
}

}  // namespace
}  // namespace rfid::tagdeck
