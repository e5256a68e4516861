#include "tagwire/core/connection.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "log_capture.hpp"
#include "serial/ports.hpp"
#include "sim/pseudo_terminal.hpp"
#include "support/eventually.hpp"
#include "tagwire/core/errors.hpp"

namespace tagwire {
namespace {

using namespace std::chrono_literals;
using support::eventually;

class ConnectionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        link.set_on_message_received([this](const std::string& message) {
            std::lock_guard lock(mutex);
            received.push_back(message);
        });
    }
    std::vector<std::string> messages() {
        std::lock_guard lock(mutex);
        return received;
    }

    testing::LogCapture log{"core.connection"};
    sim::PseudoTerminal reader;
    SerialConnection link{reader.path(), 115200, std::chrono::milliseconds(25), 1024};
    std::mutex mutex;
    std::vector<std::string> received;
};

TEST_F(ConnectionTest, CommandsGoOutFramedWithTheirChecksum) {
    ASSERT_TRUE(link.connect());
    EXPECT_TRUE(link.is_connected());
    EXPECT_TRUE(link.send_message("TUNNEL|42441000000000"));
    EXPECT_EQ(reader.receive(27),
              "\nTUNNEL|42441000000000"
              "8EFE\r");
    EXPECT_TRUE(link.send_message("TUNNEL|52430F"));
    EXPECT_EQ(reader.receive(19),
              "\nTUNNEL|52430F"
              "284C\r");
    EXPECT_EQ(log.count("DEBUG Sent: TUNNEL|52430F284C"), 1u);
}

TEST_F(ConnectionTest, ListenerDeliversFramesInOrderAsTheyArrive) {
    link.connect();
    link.start_listening();
    link.start_listening();
    reader.send("junk\nTUNNEL|OK\r\nASYNC");
    reader.send("EVENT|3C01ABCD\r");
    ASSERT_TRUE(eventually([&] { return messages().size() == 2; }));
    EXPECT_EQ(messages(), (std::vector<std::string>{"TUNNEL|OK", "ASYNCEVENT|3C01ABCD"}));
    EXPECT_EQ(log.count("DEBUG Starting message listener..."), 1u) << "one listener thread";

    link.stop_listening();
    EXPECT_FALSE(link.is_listening()) << "stop returns once the thread has ended";
    EXPECT_TRUE(link.is_connected());
    link.disconnect();
    EXPECT_FALSE(link.is_connected());
    EXPECT_EQ(log.count("INFO Disconnected"), 1u);
    link.disconnect();
}

TEST_F(ConnectionTest, OverflowDropsTheOldestWithOneWarning) {
    link.connect();
    link.start_listening();
    reader.send("\n" + std::string(1500, 'x'));
    reader.send(std::string(1500, 'y'));
    reader.send("\nTUNNEL|OK\r");
    ASSERT_TRUE(eventually([&] { return messages().size() == 1; }));
    EXPECT_EQ(messages()[0], "TUNNEL|OK");
    EXPECT_EQ(log.count_starting("WARNING Inbound buffer over 1024 bytes"), 1u);
}

TEST_F(ConnectionTest, VanishedPortEndsTheListenerWithAWarning) {
    link.connect();
    link.start_listening();
    reader.hang_up();
    ASSERT_TRUE(eventually([&] { return !link.is_listening(); }));
    EXPECT_EQ(log.count_starting("WARNING Error in listen loop: "), 1u);
    EXPECT_EQ(log.count("INFO Message listener stopped"), 1u);
    EXPECT_THROW(link.send_message("TUNNEL|52430F"), DeviceError);
}

TEST_F(ConnectionTest, ReceiverThatThrowsEndsTheListener) {
    link.set_on_message_received([](const std::string&) { throw std::runtime_error("bad"); });
    link.connect();
    link.start_listening();
    reader.send("\nA\r");
    ASSERT_TRUE(eventually([&] { return !link.is_listening(); }));
    EXPECT_EQ(log.count("WARNING Error in listen loop: bad"), 1u);
}

TEST(Connection, SendWhileClosedIsRefused) {
    SerialConnection link("/dev/null-port");
    try {
        link.send_message("TUNNEL|52430F");
        FAIL() << "sent while closed";
    } catch (const ConnectionError& e) {
        EXPECT_STREQ(e.what(), "Device not connected");
    }
}

TEST(Connection, ExplicitPortThatFailsDoesNotFallBackToDiscovery) {
    sim::PseudoTerminal tagplate;
    serial::ScopedPortSource source([&] {
        serial::PortInfo port;
        port.device = tagplate.path();
        port.vendor_id = 0x0403;
        port.product_id = 0x6001;
        return std::vector{port};
    });
    testing::LogCapture log("core.connection");
    SerialConnection fixed("/dev/no-such-tagplate");
    try {
        fixed.connect();
        FAIL() << "connected";
    } catch (const ConnectionError& e) {
        EXPECT_STREQ(e.what(), "Failed to connect to any RFID device");
    }
    EXPECT_EQ(log.count_starting("DEBUG Failed to connect to /dev/no-such-tagplate: "), 1u);

    SerialConnection discovered;
    EXPECT_TRUE(discovered.connect());
    EXPECT_EQ(discovered.port(), tagplate.path());
}

TEST(Connection, NoTagplateFailsToConnect) {
    serial::ScopedPortSource source([] { return std::vector<serial::PortInfo>{}; });
    SerialConnection link;
    EXPECT_THROW(link.connect(), ConnectionError);
}

}  // namespace
}  // namespace tagwire
