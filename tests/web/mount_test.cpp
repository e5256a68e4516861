// Mounted protocols: answers from other threads, peers that go away, WebSocket hand-over.

#include <gtest/gtest.h>

#include <thread>

#include "server_fixture.hpp"

namespace {

using namespace web_test;
using http::status;
using http::verb;
namespace websocket = beast::websocket;

// A mount whose behaviour each test sets, and the threads it started for that.
class TestMount : public web::Mount {
  public:
    template <class Work>
    void spawn(Work&& work) {
        std::lock_guard lock(mutex_);
        threads_.emplace_back(std::forward<Work>(work));
    }
    void join() {
        std::vector<std::thread> started;
        {
            std::lock_guard lock(mutex_);
            started.swap(threads_);
        }
        for (auto& thread : started) thread.join();
    }
    void handle(std::shared_ptr<web::Exchange> exchange) override {
        on_handle(std::move(exchange));
    }
    void upgrade(beast::tcp_stream stream, web::Request request) override {
        on_upgrade(std::move(stream), std::move(request));
    }

    std::function<void(std::shared_ptr<web::Exchange>)> on_handle;
    std::function<void(beast::tcp_stream, web::Request)> on_upgrade;

  private:
    std::mutex mutex_;
    std::vector<std::thread> threads_;
};

class MountTest : public ServerFixture {
  protected:
    void SetUp() override {
        server().mount("/socket.io/", mount);
        server().route(verb::get, "/hello", [](const web::Exchange&) {
            return web::text_response(status::ok, "hello");
        });
    }

    // The mount's threads use the server's sockets: they end before the server does.
    void TearDown() override {
        mount->join();
        ServerFixture::TearDown();
    }

    // Sends `request` to a mount that holds it until the test lets it go.
    Client hold(std::string_view request) {
        mount->on_handle = [this](std::shared_ptr<web::Exchange> exchange) {
            exchange->on_abort([this] { aborted.raise(); });
            std::lock_guard lock(pending_mutex);
            pending = std::move(exchange);
            handled.raise();
        };
        start();
        Client connection(server().port());
        connection.write_raw(request);
        EXPECT_TRUE(handled.wait());
        return connection;
    }

    std::shared_ptr<TestMount> mount = std::make_shared<TestMount>();
    std::mutex pending_mutex;
    std::shared_ptr<web::Exchange> pending;
    Signal handled;
    Signal aborted;
};

TEST_F(MountTest, AnswersFromAnotherThreadOnceOnly) {
    mount->on_handle = [this](std::shared_ptr<web::Exchange> exchange) {
        mount->spawn([exchange] {
            const auto seen = exchange->path() + " " + exchange->query_value("EIO") + " " +
                              exchange->remote_address();
            exchange->respond(web::text_response(status::ok, seen));
            exchange->respond(web::text_response(status::ok, "second answer"));
        });
    };
    start();
    auto connection = client();
    const auto answer = connection.request(verb::get, "/socket.io/?EIO=4&transport=polling",
                                           {{http::field::origin, "http://front.example"}});
    EXPECT_EQ(answer.body(), "/socket.io/ 4 127.0.0.1");
    EXPECT_EQ(answer[http::field::access_control_allow_origin], "http://front.example");
    EXPECT_EQ(answer[http::field::access_control_allow_credentials], "true");
    // The second answer went nowhere: the connection goes on with the next request.
    EXPECT_EQ(connection.request(verb::get, "/hello").body(), "hello");
}

TEST_F(MountTest, ClientGoingAwayAbortsThePendingRequest) {
    hold("GET /socket.io/?EIO=4 HTTP/1.1\r\nHost: x\r\n\r\n");  // and hang up
    ASSERT_TRUE(aborted.wait());

    std::lock_guard lock(pending_mutex);
    pending->respond(web::text_response(status::ok, "too late"));  // goes nowhere
    Signal told_late;
    pending->on_abort([&] { told_late.raise(); });
    EXPECT_TRUE(told_late.raised());
}

TEST_F(MountTest, PendingRequestKeepsTheConnectionReadable) {
    auto connection = hold(
        "POST /socket.io/ HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n"
        "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
    {
        std::lock_guard lock(pending_mutex);
        pending->respond(web::text_response(status::ok, "answered"));
    }
    EXPECT_EQ(connection.read().body(), "answered");
    EXPECT_EQ(connection.read().body(), "hello");  // sent while the first one waited
    EXPECT_FALSE(aborted.raised());
}

TEST_F(MountTest, StopAbortsThePendingRequest) {
    auto connection = hold("GET /socket.io/ HTTP/1.1\r\nHost: x\r\n\r\n");
    server().stop();
    EXPECT_TRUE(aborted.wait());
    EXPECT_TRUE(connection.closed_by_server());
    server().wait();
}

TEST_F(MountTest, DropClosesTheConnectionWithoutAnAnswer) {
    mount->on_handle = [](std::shared_ptr<web::Exchange> exchange) {
        exchange->on_abort([] { ADD_FAILURE() << "a dropped request is not aborted"; });
        exchange->drop();
        exchange->respond(web::text_response(status::ok, "too late"));  // goes nowhere
    };
    start();
    auto connection = client();
    connection.write_raw("GET /socket.io/ HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(connection.closed_by_server());
}

TEST_F(MountTest, DropAfterTheAnswerDoesNothing) {
    mount->on_handle = [](std::shared_ptr<web::Exchange> exchange) {
        exchange->respond(web::text_response(status::ok, "answered"));
        exchange->drop();
    };
    start();
    auto connection = client();
    EXPECT_EQ(connection.request(verb::get, "/socket.io/").body(), "answered");
    EXPECT_EQ(connection.request(verb::get, "/hello").body(), "hello");
}

TEST_F(MountTest, FailingMountGivesGeneric500) {
    mount->on_handle = [](std::shared_ptr<web::Exchange>) {
        throw std::runtime_error("mount internals");
    };
    start();
    const auto answer = client().request(verb::post, "/socket.io/");
    EXPECT_EQ(answer.result(), status::internal_server_error);
    EXPECT_EQ(answer.body().find("internals"), std::string::npos);
    EXPECT_EQ(errors(), std::vector<std::string>{"POST /socket.io/: mount internals"});
}

TEST_F(MountTest, WebSocketUpgradeIsHandedToTheMount) {
    mount->on_upgrade = [this](beast::tcp_stream stream, web::Request request) {
        mount->spawn([stream = std::move(stream), request = std::move(request)]() mutable {
            websocket::stream<beast::tcp_stream> socket(std::move(stream));
            socket.accept(request);
            beast::flat_buffer message;
            socket.read(message);
            socket.write(message.data());
        });
    };
    start();
    boost::asio::io_context io;
    websocket::stream<boost::asio::ip::tcp::socket> socket(io);
    socket.next_layer().connect({boost::asio::ip::address_v4::loopback(), server().port()});
    socket.handshake("127.0.0.1", "/socket.io/?EIO=4&transport=websocket");
    socket.write(boost::asio::buffer(std::string("2probe")));
    beast::flat_buffer echoed;
    socket.read(echoed);
    EXPECT_EQ(beast::buffers_to_string(echoed.data()), "2probe");
}

TEST_F(MountTest, WebSocketUpgradeElsewhereIsRefused) {
    start();
    auto connection = client();
    const auto answer =
        connection.request(verb::get, "/hello",
                           {{http::field::connection, "Upgrade"},
                            {http::field::upgrade, "websocket"},
                            {http::field::sec_websocket_version, "13"},
                            {http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ=="}});
    EXPECT_EQ(answer.result(), status::not_found);
    EXPECT_TRUE(connection.closed_by_server());
}

}  // namespace
