// The server API as the service uses it, in process, against a raw WebSocket client:
// where handlers run, emits from other threads, the client registry, acks with time
// limits, refusals, failures and background tasks.
#include "sio/server.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/beast/websocket.hpp>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace sio {
namespace {

namespace websocket = beast::websocket;
using namespace std::chrono_literals;

// A blocking client that speaks raw Engine.IO packets over WebSocket; every read gives
// up after a few seconds so that a fault fails the test instead of hanging it.
class RawClient {
  public:
    // A `receive_buffer` size (in bytes) keeps the kernel from taking more for this client.
    explicit RawClient(std::uint16_t port, int receive_buffer = 0) : ws_(io_) {
        ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
            if (kind == websocket::frame_type::pong) ++pongs_;
        });
        auto& socket = beast::get_lowest_layer(ws_);
        socket.open(asio::ip::tcp::v4());
        if (receive_buffer > 0)
            socket.set_option(asio::socket_base::receive_buffer_size(receive_buffer));
        socket.connect({asio::ip::make_address("127.0.0.1"), port});
        const timeval limit{5, 0};
        setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ws_.handshake("127.0.0.1", "/socket.io/?EIO=4&transport=websocket");
        EXPECT_EQ(receive().substr(0, 8), "0{\"sid\":");
    }

    void send(const std::string& text) { ws_.write(asio::buffer(text)); }

    // The next packet other than a ping (which is answered).
    std::string receive() { return receive_frame().first; }

    // The same with whether it came as a binary frame.
    std::pair<std::string, bool> receive_frame() {
        for (;;) {
            beast::flat_buffer buffer;
            ws_.read(buffer);
            auto data = beast::buffers_to_string(buffer.data());
            if (ws_.got_binary() || data != "2") return {std::move(data), ws_.got_binary()};
            send("3");
        }
    }

    // Whether the next thing to come is the server's close frame.
    bool closes() {
        beast::flat_buffer buffer;
        beast::error_code ec;
        ws_.read(buffer, ec);
        return ec == websocket::error::closed;
    }

    void ping() { ws_.ping({}); }
    int pongs() const { return pongs_; }

    // Joins a namespace and returns the socket id from the answer.
    std::string join(const std::string& packet = "40") {
        send(packet);
        const auto answer = receive();
        const auto at = answer.find("{\"sid\":\"");
        if (at == std::string::npos) return {};
        return answer.substr(at + 8, 20);
    }

    void close() { ws_.close(websocket::close_code::normal); }

  private:
    asio::io_context io_;
    websocket::stream<asio::ip::tcp::socket> ws_;
    int pongs_ = 0;
};

class ServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        web::ServerOptions options;
        options.address = "127.0.0.1";
        options.port = 0;
        options.io_threads = 3;
        web_ = std::make_unique<web::Server>(options);
        Options sio_options;
        sio_options.log = [this](LogLevel level, std::string_view message) {
            const std::lock_guard lock(log_mutex_);
            if (level >= LogLevel::warning) log_.emplace_back(message);
        };
        io_ = std::make_shared<Server>(*web_, sio_options);
        web_->mount("/socket.io/", io_);
    }

    void start() { web_->start(); }

    void TearDown() override {
        io_->close();
        web_->stop();
        web_->wait();
    }

    std::vector<std::string> log() {
        const std::lock_guard lock(log_mutex_);
        return log_;
    }

    std::unique_ptr<web::Server> web_;
    std::shared_ptr<Server> io_;
    std::mutex log_mutex_;
    std::vector<std::string> log_;
};

// Waits for a value that a handler delivers on another thread.
template <typename T>
T await(std::future<T>& future) {
    EXPECT_EQ(future.wait_for(5s), std::future_status::ready);
    return future.get();
}

TEST_F(ServerTest, SerialHandlersRunOneAtATimeAcrossClients) {
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    std::atomic<int> handled{0};
    std::promise<void> all_handled;
    io_->of("/").on("work", [&](const SocketPtr&, const Json&, const Ack&) {
        most = std::max(most.load(), ++inside);
        std::this_thread::sleep_for(200us);  // widens the window in which an overlap would show
        --inside;
        if (++handled == 3 * 40) all_handled.set_value();
    });
    start();
    std::vector<std::thread> senders;
    for (int c = 0; c < 3; ++c) {
        senders.emplace_back([port = web_->port()] {
            RawClient client(port);
            client.join();
            for (int i = 0; i < 40; ++i) client.send("42[\"work\"]");
            client.send("42[\"done\"]");
        });
    }
    for (auto& sender : senders) sender.join();
    auto future = all_handled.get_future();
    await(future);
    EXPECT_EQ(most, 1);
}

TEST_F(ServerTest, ConnectionDispatchRunsHandlersOnTheConnectionStrand) {
    std::promise<bool> on_strand;
    io_->of("/fast", Dispatch::connection)
        .on("ping-me", [&](const SocketPtr& socket, const Json&, const Ack& ack) {
            on_strand.set_value(socket->strand().running_in_this_thread());
            ack(Json::array({"pong"}));
        });
    start();
    RawClient client(web_->port());
    client.join("40/fast,");
    client.send("42/fast,7[\"ping-me\"]");
    EXPECT_EQ(client.receive(), "43/fast,7[\"pong\"]");
    auto future = on_strand.get_future();
    EXPECT_TRUE(await(future));
}

TEST_F(ServerTest, EmitsFromManyThreadsArriveCompleteAndInOrderPerThread) {
    start();
    RawClient client(web_->port());
    const auto socket = io_->of("/").socket(client.join());
    ASSERT_NE(socket, nullptr);

    constexpr int threads = 4, per_thread = 100;
    std::vector<std::thread> emitters;
    for (int t = 0; t < threads; ++t) {
        emitters.emplace_back([&, t] {
            for (int i = 0; i < per_thread; ++i) socket->emit("n", Json::array({t, i}));
        });
    }
    std::vector<int> next(threads, 0);
    for (int received = 0; received < threads * per_thread; ++received) {
        const auto args = Json::parse(client.receive().substr(2));
        const auto t = args[1][0].get<int>();
        EXPECT_EQ(args[1][1].get<int>(), next[t]++);
    }
    for (auto& emitter : emitters) emitter.join();
}

// Frames of every length class of the WebSocket header, text and binary, leave together
// in batches with the answers to pings, and the close frame follows the last one.
TEST_F(ServerTest, BroadcastFramesOfEverySizeArriveIntactInOrderBeforeTheClose) {
    auto& ns = io_->of("/");
    ns.on("sync", [](const SocketPtr&, const Json&, const Ack& ack) { ack(); });
    start();
    RawClient first(web_->port()), second(web_->port());
    first.join();
    second.join();
    // The answer to the event behind the ping shows that the server has read the ping.
    first.ping();
    first.send("421[\"sync\"]");
    ASSERT_EQ(first.receive(), "431[]");
    EXPECT_EQ(first.pongs(), 1);

    // A text frame carries '4', then 2["t","<pad>"]: 10 bytes more than the pad.
    const std::vector<std::size_t> text_frames = {11, 125, 126, 65535, 65536, 200000};
    const std::vector<std::size_t> binary_frames = {0, 125, 126, 65535, 65536};
    for (const auto size : text_frames) ns.emit("t", std::string(size - 10, 't'));
    for (const auto size : binary_frames) ns.emit("b", binary(std::string(size, 'b')));
    auto closing = std::async(std::launch::async, [&] { io_->close(); });

    for (auto* client : {&first, &second}) {
        for (const auto size : text_frames) {
            const auto [data, is_binary] = client->receive_frame();
            EXPECT_FALSE(is_binary);
            EXPECT_EQ(data, "42[\"t\",\"" + std::string(size - 10, 't') + "\"]");
        }
        for (const auto size : binary_frames) {
            EXPECT_EQ(client->receive_frame(),
                      std::pair(std::string(R"(451-["b",{"_placeholder":true,"num":0}])"), false));
            EXPECT_EQ(client->receive_frame(), std::pair(std::string(size, 'b'), true));
        }
        EXPECT_TRUE(client->closes());
    }
    closing.get();
}

TEST_F(ServerTest, WaitUntilDrainedEndsWhenTheSlowestClientHasReadOrOnStop) {
    auto& ns = io_->of("/");
    start();
    RawClient reader(web_->port()), idle(web_->port(), 64 * 1024);
    reader.join();
    idle.join();
    // Far more than the kernel's buffers take while `idle` reads nothing.
    const auto flood = [&] {
        for (int i = 0; i < 80; ++i) ns.emit("big", std::string(100'000, 'x'));
    };
    const auto read_flood = [](RawClient& client) {
        for (int i = 0; i < 80; ++i) ASSERT_EQ(client.receive().size(), 100'012u);
    };
    constexpr std::size_t limit = 64 * 1024;

    flood();
    std::stop_source unused;
    auto drained = std::async(std::launch::async,
                              [&] { return ns.wait_until_drained(limit, unused.get_token()); });
    read_flood(reader);
    EXPECT_EQ(drained.wait_for(200ms), std::future_status::timeout);
    read_flood(idle);
    ASSERT_EQ(drained.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(drained.get());

    flood();
    std::stop_source stop;
    auto stopped = std::async(std::launch::async,
                              [&] { return ns.wait_until_drained(limit, stop.get_token()); });
    EXPECT_EQ(stopped.wait_for(100ms), std::future_status::timeout);
    stop.request_stop();
    ASSERT_EQ(stopped.wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(stopped.get());
}

TEST_F(ServerTest, RegistryBySidFollowsConnectAndDisconnect) {
    std::promise<std::pair<std::string, std::string>> left;
    auto& ns = io_->of("/lv");
    ns.on_disconnect([&](const SocketPtr& socket, const std::string& reason) {
        left.set_value({socket->sid(), reason});
    });
    start();
    RawClient client(web_->port());
    const auto sid = client.join("40/lv,");
    ASSERT_EQ(sid.size(), 20u);
    ASSERT_NE(ns.socket(sid), nullptr);
    EXPECT_EQ(ns.socket(sid)->nsp(), "/lv");
    EXPECT_EQ(ns.size(), 1u);

    client.send("41/lv,");
    auto future = left.get_future();
    EXPECT_EQ(await(future), std::pair(sid, std::string("client namespace disconnect")));
    EXPECT_EQ(ns.socket(sid), nullptr);
}

TEST_F(ServerTest, DisconnectReasonOfAClosedTransport) {
    std::promise<std::string> reason;
    io_->of("/").on_disconnect(
        [&](const SocketPtr&, const std::string& r) { reason.set_value(r); });
    start();
    RawClient client(web_->port());
    client.join();
    client.close();
    auto future = reason.get_future();
    EXPECT_EQ(await(future), "transport close");
}

TEST_F(ServerTest, ConnectHandlerEmitsFollowTheConnectAnswerAndRefusalsCarryTheirMessage) {
    io_->of("/").on_connect([](const SocketPtr& socket, const Json& auth) {
        if (auth.contains("refuse")) throw ConnectionRefused("Tagplate unit not found");
        if (auth.contains("fail")) throw std::runtime_error("broken handler");
        socket->emit("connected", Json{{"sid", socket->sid()}});
    });
    start();
    RawClient client(web_->port());
    const auto sid = client.join("40{\"token\":\"t\"}");
    EXPECT_EQ(client.receive(), "42[\"connected\",{\"sid\":\"" + sid + "\"}]");

    RawClient refused(web_->port());
    refused.send("40{\"refuse\":true}");
    EXPECT_EQ(refused.receive(), "44{\"message\":\"Tagplate unit not found\"}");

    RawClient failing(web_->port());
    failing.send("40{\"fail\":true}");
    EXPECT_EQ(failing.receive(), "44{\"message\":\"broken handler\"}");
    EXPECT_EQ(log(), std::vector<std::string>{"connect handler of / failed: broken handler"});
}

TEST_F(ServerTest, AFailingEventHandlerIsLoggedAndTheConnectionLives) {
    io_->of("/").on("explode", [](const SocketPtr&, const Json&, const Ack&) {
        throw std::logic_error("boom");
    });
    io_->of("/").on("echo", [](const SocketPtr&, const Json& args, const Ack& ack) { ack(args); });
    start();
    RawClient client(web_->port());
    client.join();
    client.send("42[\"explode\"]");
    client.send("421[\"echo\",\"still here\"]");
    EXPECT_EQ(client.receive(), "431[\"still here\"]");
    EXPECT_EQ(log(), std::vector<std::string>{"event 'explode' handler of / failed: boom"});
}

TEST_F(ServerTest, ServerAcksDeliverTheAnswerOrNothingAfterTheTimeLimit) {
    start();
    RawClient client(web_->port());
    const auto socket = io_->of("/").socket(client.join());
    ASSERT_NE(socket, nullptr);

    std::promise<std::optional<Json>> answered, unanswered;
    socket->emit_with_ack(
        "question", Json::array({1}), [&](std::optional<Json> a) { answered.set_value(a); }, 2s);
    EXPECT_EQ(client.receive(), "420[\"question\",1]");
    client.send("430[\"yes\",{\"n\":2}]");
    auto answered_future = answered.get_future();
    EXPECT_EQ(await(answered_future), Json::parse(R"(["yes",{"n":2}])"));

    socket->emit_with_ack(
        "ignored", Json::array(), [&](std::optional<Json> a) { unanswered.set_value(a); }, 100ms);
    EXPECT_EQ(client.receive(), "421[\"ignored\"]");
    auto unanswered_future = unanswered.get_future();
    EXPECT_EQ(await(unanswered_future), std::nullopt);
    client.send("431[\"too late\"]");  // ignored, nothing is called twice
}

TEST_F(ServerTest, BroadcastAckGathersEveryAnswer) {
    auto& ns = io_->of("/");
    start();
    RawClient first(web_->port()), second(web_->port());
    first.join();
    second.join();
    std::promise<std::vector<Json>> gathered;
    ns.emit_with_ack(
        "poll", Json::array(), [&](std::vector<Json> answers) { gathered.set_value(answers); }, 2s);
    for (auto* client : {&first, &second}) {
        const auto question = client->receive();
        ASSERT_EQ(question.substr(0, 3), "420");
        client->send(client == &first ? "430[\"a\"]" : "430[\"b\"]");
    }
    auto future = gathered.get_future();
    auto answers = await(future);
    std::sort(answers.begin(), answers.end());
    EXPECT_EQ(answers, (std::vector<Json>{Json::array({"a"}), Json::array({"b"})}));
}

TEST_F(ServerTest, BackgroundTasksStopOnRequestAndWithTheServer) {
    std::atomic<int> rounds{0};
    auto task = io_->start_background_task([&](std::stop_token stop) {
        while (sleep_for(stop, 10ms)) ++rounds;
    });
    auto forever = io_->start_background_task([](std::stop_token stop) { sleep_for(stop, 1h); });
    while (rounds < 3) std::this_thread::yield();
    EXPECT_FALSE(task.join_for(0ms));
    task.request_stop();
    EXPECT_TRUE(task.join_for(1s));
    EXPECT_TRUE(forever.running());
    io_->close();
    EXPECT_FALSE(forever.running());
}

TEST(AllowRequest, RefusedRequestsAreForbidden) {
    web::ServerOptions web_options;
    web_options.address = "127.0.0.1";
    web_options.port = 0;
    web::Server web(web_options);
    Options options;
    options.allow_request = [](const web::Request& request) {
        return request[web::http::field::origin] != "http://elsewhere.test";
    };
    auto io = std::make_shared<Server>(web, options);
    web.mount("/socket.io/", io);
    web.start();

    const auto handshake = [&](const char* origin) {
        asio::io_context context;
        beast::tcp_stream stream(context);
        stream.connect({asio::ip::make_address("127.0.0.1"), web.port()});
        web::Request request(web::http::verb::get, "/socket.io/?EIO=4&transport=polling", 11);
        request.set(web::http::field::host, "127.0.0.1");
        if (origin) request.set(web::http::field::origin, origin);
        web::http::write(stream, request);
        beast::flat_buffer buffer;
        web::Response response;
        web::http::read(stream, buffer, response);
        return std::pair(response.result_int(), response.body());
    };
    EXPECT_EQ(handshake("http://front.test").first, 200);
    EXPECT_EQ(handshake(nullptr).first, 200);  // not a browser
    EXPECT_EQ(handshake("http://elsewhere.test"),
              std::pair(403u, std::string(R"({"code":4,"message":"Forbidden"})")));
    io->close();
    web.stop();
    web.wait();
}

// The I/O can stop before a session's closing runs (a server that exits while clients still
// connect); a WebSocket session left open then must not keep itself alive through its transport.
TEST(Teardown, AWebSocketSessionOpenWhenTheIoStopsGoesWithTheServer) {
    std::weak_ptr<EngineSession> opened;
    {
        web::ServerOptions web_options;
        web_options.address = "127.0.0.1";
        web_options.port = 0;
        web::Server web(web_options);
        auto engine = std::make_shared<EngineServer>(
            web.io().get_executor(), Options{},
            [&opened](const std::shared_ptr<EngineSession>& session) { opened = session; });
        web.mount("/socket.io/", engine);
        web.start();
        RawClient client(web.port());
        web.stop();
        web.wait();
    }
    EXPECT_TRUE(opened.expired());
}

}  // namespace
}  // namespace sio
