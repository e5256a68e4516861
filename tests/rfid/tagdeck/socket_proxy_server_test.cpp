#include "rfid/tagdeck/socket_proxy_server.hpp"

#include <gtest/gtest.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <filesystem>
#include <optional>
#include <string>

#include "nvhw/cameras/log_capture.hpp"
#include "nvhw/logger.hpp"
#include "sim/tag_board.hpp"
#include "support/eventually.hpp"
#include "support/loopback_socket.hpp"

namespace rfid::tagdeck {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;
using namespace std::chrono_literals;

std::uint16_t free_port() { return LoopbackSocket().port(); }

// Whether this process's TCP socket connected to `peer` has Nagle's delay off; none when no
// socket of the process is connected there.
std::optional<bool> sends_without_delay_to(const tcp::endpoint& peer) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename());
        sockaddr_in address{};
        socklen_t length = sizeof address;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
            address.sin_family != AF_INET || ntohs(address.sin_port) != peer.port() ||
            ntohl(address.sin_addr.s_addr) != peer.address().to_v4().to_uint()) {
            continue;
        }
        int no_delay = 0;
        length = sizeof no_delay;
        getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &no_delay, &length);
        return no_delay != 0;
    }
    return std::nullopt;
}

// A browser's WebSocket connection to the relay, with blocking calls that give up after 5 s.
class Browser {
  public:
    explicit Browser(std::uint16_t port) {
        auto& tcp_stream = beast::get_lowest_layer(socket_);
        tcp_stream.expires_after(5s);
        tcp_stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
        socket_.handshake("127.0.0.1:" + std::to_string(port), "/");
    }

    void send(const std::string& message, bool text) {
        beast::get_lowest_layer(socket_).expires_after(5s);
        socket_.text(text);
        socket_.write(asio::buffer(message));
    }
    // The next message and whether it came as text; none once the connection has ended.
    std::optional<std::pair<std::string, bool>> receive() {
        beast::get_lowest_layer(socket_).expires_after(5s);
        beast::flat_buffer buffer;
        beast::error_code error;
        socket_.read(buffer, error);
        if (error) {
            ended_ = error;
            return std::nullopt;
        }
        return std::pair{beast::buffers_to_string(buffer.data()), socket_.got_text()};
    }
    void close() { socket_.close(websocket::close_code::normal); }
    tcp::endpoint local_endpoint() const {
        return beast::get_lowest_layer(socket_).socket().local_endpoint();
    }

    websocket::close_reason close_reason() const { return socket_.reason(); }
    beast::error_code ended() const { return ended_; }

  private:
    asio::io_context io_;
    websocket::stream<beast::tcp_stream> socket_{io_};
    beast::error_code ended_;
};

class RelayTest : public ::testing::Test {
  protected:
    RelayTest() { logger_->set_level(nvhw::Level::DEBUG); }

    // A relay towards the board's port; it listens once start returns.
    SocketProxyServer& relay(std::optional<std::string> found = std::nullopt) {
        settings_.bind_port = free_port();
        settings_.upstream_port = board_.port();
        relay_.emplace(std::move(found), logger_, settings_);
        relay_->start();
        EXPECT_TRUE(support::eventually([&] { return accepts(settings_.bind_port); }));
        return *relay_;
    }

    static bool accepts(std::uint16_t port) {
        asio::io_context io;
        tcp::socket socket(io);
        beast::error_code error;
        socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), error);
        return !error;
    }

    std::uint16_t port() const { return settings_.bind_port; }
    // Log lines that begin so.
    std::size_t logged(std::string_view beginning) const {
        return std::ranges::count_if(
            log_.lines(), [&](const std::string& line) { return line.starts_with(beginning); });
    }

    sim::TagBoard board_{{.address = "127.0.0.2", .port = 0, .tick = 1h}};
    std::shared_ptr<nvhw::Logger> logger_ = nvhw::logger_named("tagdeck_relay_test");
    nvhw::cameras::testing::LogCapture log_{logger_};
    RelaySettings settings_;
    std::optional<SocketProxyServer> relay_;
};

TEST_F(RelayTest, TextStaysTextAndBytesStayBytesBothWays) {
    relay().set_user_defined_ip("127.0.0.2");
    Browser browser(port());
    const std::string bytes("\x00\x01\xff\x80 tag", 8);
    browser.send("héllo {\"a\":1}", true);
    browser.send(bytes, false);
    // The board echoes each message as it came: it went to the board and back unchanged.
    EXPECT_EQ(browser.receive(), std::pair(std::string("héllo {\"a\":1}"), true));
    EXPECT_EQ(browser.receive(), std::pair(bytes, false));
    EXPECT_EQ(log_.count("DEBUG Client -> Tagdeck: héllo {\"a\":1}"), 1u);
    EXPECT_EQ(log_.count("DEBUG Connected to tagdeck device on ws://127.0.0.2:" +
                         std::to_string(board_.port())),
              1u);
}

// A small message passed on at once, not held back until the peer acknowledges the one before.
TEST_F(RelayTest, BothConnectionsOfALinkSendWithoutDelay) {
    relay().set_user_defined_ip("127.0.0.2");
    Browser browser(port());
    browser.send("ping", true);
    ASSERT_TRUE(browser.receive());
    EXPECT_EQ(sends_without_delay_to(browser.local_endpoint()), true);
    EXPECT_EQ(sends_without_delay_to({asio::ip::make_address("127.0.0.2"), board_.port()}), true);
}

TEST_F(RelayTest, BoardMessagesOfItsOwnReachTheBrowser) {
    sim::TagBoard ticking{{.address = "127.0.0.2", .port = 0, .tick = 20ms}};
    settings_.upstream_port = ticking.port();
    settings_.bind_port = free_port();
    relay_.emplace(std::nullopt, logger_, settings_);
    relay_->set_resolved_target_ip("127.0.0.2");
    relay_->start();
    ASSERT_TRUE(support::eventually([&] { return accepts(port()); }));
    Browser browser(port());
    const std::string tag(sim::TagBoard::tag_message);
    EXPECT_EQ(browser.receive(), std::pair(tag, true));
    EXPECT_EQ(browser.receive(), std::pair(tag, false));
    EXPECT_EQ(log_.count("DEBUG Using found ip address: 127.0.0.2"), 1u);
}

TEST_F(RelayTest, WithNoBoardAddressTheBrowserIsClosedWithAReasonAndNothingIsDialled) {
    relay();
    Browser browser(port());
    EXPECT_EQ(browser.receive(), std::nullopt);
    EXPECT_EQ(browser.ended(), websocket::error::closed);
    EXPECT_EQ(browser.close_reason().code, websocket::close_code::try_again_later);
    EXPECT_EQ(browser.close_reason().reason, "Could not connect to tagdeck device");
    EXPECT_EQ(log_.count("ERROR Could not connect to tagdeck device"), 1u);
    EXPECT_EQ(board_.accepted_connections(), 0);
    EXPECT_EQ(logged("INFO Client disconnected: "), 0u);
}

TEST_F(RelayTest, TheGivenAddressWinsAndClearingItLeavesRunningLinksOnTheirBoard) {
    // Nothing listens on the board's port at 127.0.0.1: a link sent there fails.
    auto& proxy = relay("127.0.0.1");
    proxy.set_user_defined_ip("127.0.0.2");
    Browser first(port());
    first.send("one", true);
    EXPECT_EQ(first.receive(), std::pair(std::string("one"), true));
    EXPECT_EQ(log_.count("DEBUG Using given ip: 127.0.0.2"), 1u);

    proxy.set_user_defined_ip(std::nullopt);
    Browser second(port());
    EXPECT_EQ(second.receive(), std::nullopt);
    EXPECT_EQ(log_.count("DEBUG Using found ip address: 127.0.0.1"), 1u);
    EXPECT_TRUE(support::eventually([&] { return logged("ERROR Error in proxy: ") == 1; }));

    first.send("two", true);
    EXPECT_EQ(first.receive(), std::pair(std::string("two"), true));
}

TEST_F(RelayTest, StartingTwiceStartsOnce) {
    auto& proxy = relay();
    proxy.start();
    EXPECT_TRUE(proxy.running());
    EXPECT_EQ(log_.count("INFO Socket proxy listening on 127.0.0.1:" + std::to_string(port()) +
                         " targeting upstream port " + std::to_string(board_.port())),
              1u);
}

TEST_F(RelayTest, APortInUseEndsTheThreadWithTheFailureLoggedAndStartTriesAgain) {
    std::optional<LoopbackSocket> taken(std::in_place);
    settings_.bind_port = taken->port();
    SocketProxyServer proxy(std::nullopt, logger_, settings_);
    proxy.start();
    EXPECT_TRUE(support::eventually([&] { return !proxy.running(); }));
    EXPECT_EQ(logged("ERROR Socket proxy server terminated with error: bind: "), 1u);
    proxy.stop();  // of a relay whose thread has ended: leaves nothing behind (ASan checks)
    taken.reset();
    proxy.start();
    EXPECT_TRUE(support::eventually([&] { return accepts(settings_.bind_port); }));
}

TEST_F(RelayTest, StopClosesOpenLinksAndRefusesNewConnections) {
    auto& proxy = relay();
    proxy.set_user_defined_ip("127.0.0.2");
    Browser browser(port());
    browser.send("ping", true);
    ASSERT_TRUE(browser.receive());
    proxy.stop();
    EXPECT_FALSE(proxy.running());
    EXPECT_EQ(browser.receive(), std::nullopt);
    EXPECT_TRUE(support::eventually([&] { return board_.open_connections() == 0; }));
    EXPECT_FALSE(accepts(port()));
    proxy.stop();
    // A stopped relay starts again.
    proxy.start();
    EXPECT_TRUE(support::eventually([&] { return accepts(port()); }));
}

TEST_F(RelayTest, TheBrowserLeavingClosesTheBoardConnection) {
    relay().set_user_defined_ip("127.0.0.2");
    {
        Browser browser(port());
        browser.send("hello", true);
        ASSERT_TRUE(browser.receive());
        EXPECT_EQ(board_.open_connections(), 1);
        browser.close();
    }
    EXPECT_TRUE(support::eventually([&] { return board_.open_connections() == 0; }));
    EXPECT_TRUE(
        support::eventually([&] { return logged("INFO Client disconnected: 127.0.0.1:") == 1; }));
    EXPECT_EQ(logged("ERROR"), 0u);
}

TEST_F(RelayTest, ABoardThatNeverAnswersItsHandshakeEndsTheLinkAfterTheLimit) {
    settings_.board_handshake_timeout = 200ms;
    board_.set_slow_handshake(true);
    relay().set_user_defined_ip("127.0.0.2");
    const auto began = std::chrono::steady_clock::now();
    Browser browser(port());
    EXPECT_EQ(browser.receive(), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - began, 3s);
    EXPECT_TRUE(support::eventually([&] { return logged("ERROR Timeout error in proxy: ") == 1; }));
    EXPECT_TRUE(
        support::eventually([&] { return logged("INFO Client disconnected: 127.0.0.1:") == 1; }));
}

}  // namespace
}  // namespace rfid::tagdeck
