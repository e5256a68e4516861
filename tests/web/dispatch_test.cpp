// Where handlers run, and stopping the server, also from inside a handler.

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "server_fixture.hpp"

namespace {

using namespace web_test;
using http::status;
using http::verb;

// Serial handlers that block until released, counting how many run at once.
class SlowHandlers {
  public:
    web::Handler handler() {
        return [this](const web::Exchange&) {
            {
                std::lock_guard lock(mutex_);
                ++entered_;
                most_at_once_ = std::max(most_at_once_, ++running_);
                threads_.push_back(std::this_thread::get_id());
                changed_.notify_all();
            }
            release_.wait();
            std::lock_guard lock(mutex_);
            --running_;
            return web::text_response(status::ok, "slow");
        };
    }

    bool wait_entered(int count, std::chrono::milliseconds limit = 5s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return entered_ >= count; });
    }
    void release() { release_.raise(); }
    int most_at_once() {
        std::lock_guard lock(mutex_);
        return most_at_once_;
    }
    std::vector<std::thread::id> threads() {
        std::lock_guard lock(mutex_);
        return threads_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int entered_ = 0;
    int running_ = 0;
    int most_at_once_ = 0;
    std::vector<std::thread::id> threads_;
    Signal release_;
};

class DispatchTest : public ServerFixture {
  protected:
    void SetUp() override {
        server().route(verb::get, "/slow", slow.handler());
        server().route(verb::get, "/waiting", waiting.handler(), web::Dispatch::blocking);
        server().route(verb::get, "/quick", [](const web::Exchange&) {
            return web::text_response(status::ok, "quick");
        });
        server().route(
            verb::get, "/ping",
            [this](const web::Exchange&) {
                std::lock_guard lock(ping_mutex);
                ping_thread = std::this_thread::get_id();
                return web::text_response(status::ok, "pong");
            },
            web::Dispatch::io);
        server().route(verb::post, "/shutdown", [this](const web::Exchange&) {
            server().stop();
            return web::empty_response(status::ok);
        });
    }

    std::future<ClientResponse> get_later(std::string target) {
        return std::async(std::launch::async,
                          [this, target] { return client().request(verb::get, target); });
    }

    // The thread that answered the last ping.
    std::thread::id pinged_on(Client& connection) {
        EXPECT_EQ(connection.request(verb::get, "/ping").body(), "pong");
        std::lock_guard lock(ping_mutex);
        return ping_thread;
    }

    SlowHandlers slow;
    SlowHandlers waiting;
    std::mutex ping_mutex;
    std::thread::id ping_thread;
};

TEST_F(DispatchTest, SerialHandlersRunOneAtATimeWhileIoRoutesAnswer) {
    start();
    auto first = get_later("/slow");
    auto second = get_later("/slow");
    ASSERT_TRUE(slow.wait_entered(1));

    // A blocked serial handler holds up neither the I/O threads nor io routes...
    auto pinging = client();
    const auto io_thread = pinged_on(pinging);
    // ...but the other serial request waits for it.
    EXPECT_FALSE(slow.wait_entered(2, 300ms));

    slow.release();
    EXPECT_EQ(first.get().body(), "slow");
    EXPECT_EQ(second.get().body(), "slow");
    EXPECT_EQ(slow.most_at_once(), 1);

    std::promise<std::thread::id> executor_thread;
    boost::asio::post(server().serial_executor(),
                      [&] { executor_thread.set_value(std::this_thread::get_id()); });
    const auto threads = slow.threads();
    ASSERT_EQ(threads.size(), 2u);
    EXPECT_EQ(threads[0], threads[1]);
    EXPECT_EQ(threads[0], executor_thread.get_future().get());
    EXPECT_NE(threads[0], io_thread);
}

TEST_F(DispatchTest, BlockingHandlersRunSideBySideAndHoldUpNoOtherRoute) {
    start();
    auto first = get_later("/waiting");
    auto second = get_later("/waiting");
    ASSERT_TRUE(waiting.wait_entered(2));

    EXPECT_EQ(client().request(verb::get, "/quick").body(), "quick");
    auto pinging = client();
    const auto io_thread = pinged_on(pinging);

    waiting.release();
    EXPECT_EQ(first.get().body(), "slow");
    EXPECT_EQ(second.get().body(), "slow");
    EXPECT_EQ(waiting.most_at_once(), 2);
    for (const auto thread : waiting.threads()) EXPECT_NE(thread, io_thread);
}

TEST_F(DispatchTest, ADeferredRouteIsAnsweredLaterFromAnotherThreadWhileTheExecutorGoesOn) {
    std::shared_ptr<web::Exchange> taken;
    Signal handed_over;
    server().route_deferred(verb::get, "/later", [&](std::shared_ptr<web::Exchange> exchange) {
        taken = std::move(exchange);
        handed_over.raise();
    });
    EXPECT_THROW(server().route_deferred(
                     verb::get, "/io", [](auto) {}, web::Dispatch::io),
                 std::invalid_argument);
    start();
    auto later = get_later("/later");
    ASSERT_TRUE(handed_over.wait());

    // The serial executor is free while the deferred answer is pending.
    EXPECT_EQ(client().request(verb::get, "/quick").body(), "quick");
    EXPECT_EQ(later.wait_for(100ms), std::future_status::timeout);
    std::thread([&] { taken->respond(web::text_response(status::ok, "at last")); }).join();
    EXPECT_EQ(later.get().body(), "at last");
}

TEST_F(DispatchTest, ConnectionsTakeTheIoThreadsInTurnAndKeepTheirs) {
    options.io_threads = 2;
    start();
    auto first = client();
    auto second = client();
    const auto first_thread = pinged_on(first);
    const auto second_thread = pinged_on(second);
    EXPECT_NE(first_thread, second_thread);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(pinged_on(second), second_thread);
        EXPECT_EQ(pinged_on(first), first_thread);
    }
}

TEST_F(DispatchTest, StopFromInsideAHandlerStillAnswersIt) {
    start();
    auto idle = client();
    EXPECT_EQ(idle.request(verb::get, "/ping").body(), "pong");

    auto caller = client();
    const auto answer = caller.request(verb::post, "/shutdown");
    EXPECT_EQ(answer.result(), status::ok);
    EXPECT_FALSE(answer.keep_alive());

    auto waited = std::async(std::launch::async, [this] { server().wait(); });
    EXPECT_EQ(waited.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(idle.closed_by_server());
    EXPECT_TRUE(caller.closed_by_server());
    server().stop();  // repeatable
    EXPECT_THROW(client(), boost::system::system_error);
}

TEST_F(DispatchTest, StopLetsTheRunningHandlerAnswerAndClosesIdleConnections) {
    start();
    auto idle = client();
    EXPECT_EQ(idle.request(verb::get, "/ping").body(), "pong");
    auto running = get_later("/slow");
    ASSERT_TRUE(slow.wait_entered(1));

    std::thread([this] { server().stop(); }).join();
    EXPECT_TRUE(idle.closed_by_server());
    slow.release();
    const auto answer = running.get();
    EXPECT_EQ(answer.body(), "slow");
    EXPECT_FALSE(answer.keep_alive());
    server().wait();
}

TEST_F(DispatchTest, StartFailsOnATakenPort) {
    start();
    auto second_options = options;
    second_options.port = server().port();
    web::Server second(second_options);
    EXPECT_THROW(second.start(), boost::system::system_error);
}

TEST_F(DispatchTest, RegistrationAfterStartIsRefused) {
    start();
    EXPECT_THROW(server().route(verb::get, "/late", slow.handler()), std::logic_error);
}

}  // namespace
