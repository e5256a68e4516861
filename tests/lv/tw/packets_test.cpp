// What the link writes for each command, and what it refuses to write.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "lv/tw/arduino_data_packet.hpp"
#include "lv/tw/tw_ctrl_exception.hpp"
#include "scripted_controller.hpp"

namespace lv::tw {
namespace {

using namespace std::chrono_literals;
using testing::LinkTest;

// Fixes the exact text the link writes for a command, and the values it refuses to write. Commands
// are sent without waiting for a reply, and the scripted controller at the other end hands back
// the packets it received, in order, for comparison. A short silence afterwards shows that nothing
// more was written. The last tests look at the tables behind the commands: the known keys with
// their defaults, and the gains of the motor models.
struct PacketCase {
    std::string name;
    PacketFields fields;
    std::vector<std::string> packets;
    std::string warning = {};  // a warning the command must log, if any
};

void PrintTo(const PacketCase& command, std::ostream* out) { *out << command.name; }

// LinkTest brings the link, the scripted controller and the log. WithParamInterface adds the
// parameter without a second testing::Test base, which TestWithParam would bring in.
class CommandPackets : public LinkTest, public ::testing::WithParamInterface<PacketCase> {};

TEST_P(CommandPackets, AreWrittenExactly) {
    const auto& command = GetParam();
    EXPECT_EQ(link->send_packet(command.fields, false), std::nullopt);
    for (const auto& expected : command.packets) EXPECT_EQ(controller.packet(), expected);
    // Catches surplus output, such as an empty packet left over from a dropped key.
    EXPECT_EQ(controller.written_within(50ms), "");
    if (!command.warning.empty()) {
        EXPECT_EQ(log->count("WARNING||" + command.warning), 1u);
    }
}

// Values are cut at thousandths, toward zero: 12.3456 becomes 12.345, and -3.0007 becomes -3.0.
// The double nearest to 1.005 scales to just under 1005, so 1.004 is written. A dropped key takes
// no place among the three of a packet: without speed, the first packet holds xr, yr and ys, and
// zs goes into the second. A command without fields turns into four integer queries, while an
// explicit read is written as a real.
INSTANTIATE_TEST_SUITE_P(
    Wire, CommandPackets,
    ::testing::Values(
        PacketCase{"four_keys_split_after_three",
                   {{"xgp", 1000}, {"xgi", 0}, {"xgd", 0}, {"ygp", 1300}},
                   {R"({"xgp":1000.0,"xgi":0.0,"xgd":0.0})", R"({"ygp":1300.0})"}},
        PacketCase{"truncated_to_three_decimals", {{"xr", 12.3456}}, {R"({"xr":12.345})"}},
        PacketCase{
            "truncated_toward_zero", {{"xr", -3.0007}, {"yr", 7}}, {R"({"xr":-3.0,"yr":7.0})"}},
        PacketCase{"no_sign_on_zero", {{"xr", -0.0004}}, {R"({"xr":0.0})"}},
        PacketCase{"binary_fractions_truncate_as_doubles",
                   {{"zr", 1.005}, {"zs", 0.3}, {"xs", 123456.789}},
                   {R"({"zr":1.004,"zs":0.3,"xs":123456.789})"}},
        PacketCase{"flags_are_zero_and_one",
                   {{"bon", false}, {"m_scan", true}},
                   {R"({"bon":0.0,"m_scan":1.0})"}},
        PacketCase{"group_query_is_real", {{"read", 0}}, {R"({"read":0.0})"}},
        PacketCase{"full_status_query_is_integer",
                   {},
                   {R"({"read":0})", R"({"read":1})", R"({"read":2})", R"({"read":3})"}},
        PacketCase{"unknown_key_dropped",
                   {{"xr", 1}, {"speed", 5}, {"yr", 2}, {"ys", 3}, {"zs", 4}},
                   {R"({"xr":1.0,"yr":2.0,"ys":3.0})", R"({"zs":4.0})"},
                   "Unsopported data in command packet: speed"}),
    [](const auto& info) { return info.param.name; });

class NonFiniteValue : public LinkTest, public ::testing::WithParamInterface<double> {};

TEST_P(NonFiniteValue, IsRefusedAndNothingOfTheCommandIsSent) {
    try {
        // The three finite gains would fill a packet of their own, with the bad value in the next
        // one. All values must therefore be checked before the first packet is written.
        link->send_packet({{"xgp", 1000}, {"xgi", 0}, {"xgd", 0}, {"xs", GetParam()}});
        FAIL() << "sent " << GetParam();
    } catch (const TWCtrlException& error) {
        EXPECT_EQ(error.code(), ErrorCode::UNKNOWN);
        EXPECT_STREQ(error.what(), "Alignment error. Please retry.");
    }
    EXPECT_THROW(link->move_gimbal(1.0, GetParam()), TWCtrlException);
    // One look covers both calls: neither the gains nor the finite x target of the gimbal move may
    // have gone out.
    EXPECT_EQ(controller.written_within(100ms), "");
}

// Cases are named by index because test names may hold only letters, digits and underscores, which
// rules out text such as -inf.
INSTANTIATE_TEST_SUITE_P(Wire, NonFiniteValue,
                         ::testing::Values(std::numeric_limits<double>::quiet_NaN(),
                                           std::numeric_limits<double>::infinity(),
                                           -std::numeric_limits<double>::infinity(),
                                           1e306),  // infinite once scaled to thousandths
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(ArduinoDataPacket, HoldsEveryKeyWithItsDefault) {
    const ArduinoDataPacket packet;
    EXPECT_EQ(ArduinoDataPacket::keys().size(), 30u);
    EXPECT_EQ(ArduinoDataPacket::keys().front(), "read");
    EXPECT_EQ(ArduinoDataPacket::keys().back(), "m_step_y");
    // std::get throws if the variant holds another type, so these lines check the type of each
    // default along with its value.
    EXPECT_EQ(std::get<int>(packet["read"]), 0);
    EXPECT_FALSE(std::get<bool>(packet["stop_ack"]));
    EXPECT_EQ(std::get<double>(packet["ygd"]), 0);
    // NaN compares unequal even to itself, so an equality check could not pass here.
    EXPECT_TRUE(std::isnan(std::get<double>(packet["zs"])));
    EXPECT_EQ(std::get<double>(packet["m_start_x"]), -25);
    EXPECT_EQ(std::get<double>(packet["m_end_y"]), 20);
    EXPECT_EQ(std::get<double>(packet["m_step_y"]), 1);
    EXPECT_TRUE(ArduinoDataPacket::has_key("mcom"));
    EXPECT_FALSE(ArduinoDataPacket::has_key("zmov"));  // reported, never sent
    EXPECT_THROW(packet["zmov"], std::out_of_range);
}

TEST(MotorsConfig, GivesEachModelsGimbalGainsInSendingOrder) {
    // A new model changes this count and needs its own check below.
    EXPECT_EQ(MOTORS_CONFIG.size(), 2u);
    // The vectors are compared in order. With three keys to a packet, this order puts the x gains
    // in one packet and the y gains in the next.
    EXPECT_EQ(
        MOTORS_CONFIG.at("K58640").fields(),
        (PacketFields{
            {"xgp", 1000}, {"xgi", 0}, {"xgd", 0}, {"ygp", 1300}, {"ygi", 50}, {"ygd", 100}}));
    EXPECT_EQ(
        MOTORS_CONFIG.at("K58641").fields(),
        (PacketFields{
            {"xgp", 1500}, {"xgi", 0}, {"xgd", 0}, {"ygp", 1500}, {"ygi", 50}, {"ygd", 100}}));
}

}  // namespace
}  // namespace lv::tw
