// The WebSocket transport against a raw client on a loopback socket, built with Boost's
// assertions on (see CMakeLists.txt): frame sequences that once left it in a state the
// WebSocket stream asserts against, or with its close and read waiting on each other.
#include "sio/websocket_transport.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <boost/asio.hpp>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sio/engine_packet.hpp"

namespace {
std::mutex assertions_mutex;
std::vector<std::string> assertions;
}  // namespace

// Boost's assertions report here instead of aborting, so a test can say which one failed.
namespace boost {
void assertion_failed(char const* expr, char const* function, char const*, long) {
    const std::lock_guard lock(assertions_mutex);
    assertions.push_back(std::string(function) + ": " + expr);
}
void assertion_failed_msg(char const* expr, char const* message, char const* function,
                          char const* file, long line) {
    assertion_failed((std::string(expr) + " (" + message + ")").c_str(), function, file, line);
}
}  // namespace boost

namespace sio {
namespace {

using namespace std::chrono_literals;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// A client frame: masked, its length in the shortest form or, with `wide`, in 16 bits.
std::string client_frame(unsigned char first, const std::string& payload, bool wide = false) {
    static constexpr unsigned char key[4] = {0x11, 0x22, 0x33, 0x44};
    std::string frame(1, static_cast<char>(first));
    if (wide || payload.size() > 125) {
        frame += static_cast<char>(0x80 | 126);
        frame += static_cast<char>(payload.size() >> 8);
        frame += static_cast<char>(payload.size() & 0xff);
    } else {
        frame += static_cast<char>(0x80 | payload.size());
    }
    frame.append(reinterpret_cast<const char*>(key), 4);
    for (std::size_t i = 0; i < payload.size(); ++i)
        frame += static_cast<char>(payload[i] ^ key[i % 4]);
    return frame;
}

constexpr unsigned char text_fin = 0x81, text_more = 0x01, cont_more = 0x00, cont_fin = 0x80;

class WebSocketTransportTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::lock_guard lock(assertions_mutex);
        assertions.clear();
    }

    void TearDown() override {
        io_.stop();
        if (thread_.joinable()) thread_.join();
    }

    // A transport whose peer is `client`; a close packet closes it gracefully, as the
    // session does.
    void connect(tcp::socket& client) {
        client.connect(acceptor_.local_endpoint());
        const timeval limit{8, 0};
        setsockopt(client.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        tcp::socket server(io_);
        acceptor_.accept(server);
        auto transport = std::make_shared<WebSocketTransport>(beast::tcp_stream(std::move(server)),
                                                              strand_, 4096);
        transport_ = transport;
        WebSocketTransport::Request request{http::verb::get, "/", 11};
        request.set(http::field::host, "127.0.0.1");
        request.set(http::field::upgrade, "websocket");
        request.set(http::field::connection, "Upgrade");
        request.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
        request.set(http::field::sec_websocket_version, "13");
        std::weak_ptr<WebSocketTransport> weak = transport;
        transport->accept(request, "", [this, weak](bool accepted) {
            auto self = weak.lock();
            if (!self || !accepted) return;
            self->start({[weak](std::string data, bool text) {
                             auto transport = weak.lock();
                             if (transport && text && data == "1") transport->close();
                         },
                         [this] { closed_.set_value(); }});
        });
        thread_ = std::thread([this] { io_.run(); });
        std::string answer(4096, '\0');
        const auto got = client.read_some(asio::buffer(answer));
        ASSERT_EQ(answer.substr(0, 12), "HTTP/1.1 101") << answer.substr(0, got);
    }

    // Everything the server sends until it closes the connection.
    static std::string read_to_end(tcp::socket& client) {
        std::string all;
        std::array<char, 1024> piece;
        beast::error_code ec;
        while (const auto got = client.read_some(asio::buffer(piece), ec))
            all.append(piece.data(), got);
        return all;
    }

    // Waits until nothing holds the transport any more.
    bool transport_released() {
        for (int i = 0; i < 100 && !transport_.expired(); ++i) std::this_thread::sleep_for(10ms);
        return transport_.expired();
    }

    asio::io_context io_;
    Strand strand_ = asio::make_strand(io_.get_executor());
    tcp::acceptor acceptor_{io_, {asio::ip::make_address("127.0.0.1"), 0}};
    std::weak_ptr<WebSocketTransport> transport_;
    std::thread thread_;
    std::promise<void> closed_;
};

struct Sequence {
    const char* name;
    std::string frames;  // sent in one write, right after the close packet
};
void PrintTo(const Sequence& sequence, std::ostream* out) { *out << sequence.name; }

class CloseWhileFramesFollow : public WebSocketTransportTest,
                               public ::testing::WithParamInterface<Sequence> {};

// The client's close packet arrives together with the start of another message: the
// transport starts its close handshake while more frames are still to be read.
TEST_P(CloseWhileFramesFollow, EndsCleanly) {
    tcp::socket client(io_);
    connect(client);
    asio::write(client, asio::buffer(client_frame(text_fin, "1") + GetParam().frames));
    client.shutdown(tcp::socket::shutdown_send);

    // The server answers with its close frame and lets go well before its 5 s limit.
    const auto start = std::chrono::steady_clock::now();
    const auto received = read_to_end(client);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(received.substr(0, 1), "\x88");
    EXPECT_EQ(closed_.get_future().wait_for(2s), std::future_status::ready);
    const std::lock_guard lock(assertions_mutex);
    EXPECT_EQ(assertions, std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, CloseWhileFramesFollow,
    ::testing::Values(Sequence{"fragments", client_frame(text_more, "4a") +
                                                client_frame(cont_more, "b") +
                                                client_frame(cont_fin, "c")},
                      Sequence{"non_minimal_length",
                               client_frame(text_more, "4a", true) + client_frame(cont_fin, "b")},
                      Sequence{"whole_message", client_frame(text_fin, "4late")}),
    [](const auto& info) { return std::string(info.param.name); });

// The server closes while a frame's payload is still arriving, and the rest of it is not
// UTF-8: the read that fails on it and the close handshake wait on each other, until the
// close's time limit cuts the connection; the transport must then let go of itself.
TEST_F(WebSocketTransportTest, ServerCloseDuringABadPayloadEndsAndReleasesTheTransport) {
    tcp::socket client(io_);
    connect(client);
    const auto frame = client_frame(text_fin, "4a\xff\xfe");
    asio::write(client, asio::buffer(frame.substr(0, 8)));
    std::this_thread::sleep_for(100ms);
    asio::post(strand_, [weak = transport_] {
        if (auto transport = weak.lock()) transport->close();
    });
    std::this_thread::sleep_for(100ms);
    asio::write(client, asio::buffer(frame.substr(8)));
    client.shutdown(tcp::socket::shutdown_send);

    EXPECT_EQ(read_to_end(client).substr(0, 1), "\x88");
    EXPECT_EQ(closed_.get_future().wait_for(1s), std::future_status::ready);
    EXPECT_TRUE(transport_released());
}
}  // namespace
}  // namespace sio
