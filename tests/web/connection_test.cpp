// Keep-alive, limits, malformed requests and time-outs on real connections.

#include <gtest/gtest.h>

#include "server_fixture.hpp"

namespace {

using namespace web_test;
using http::status;
using http::verb;

class ConnectionTest : public ServerFixture {
  protected:
    void start_with_routes() {
        server().route(verb::get, "/hello", [](const web::Exchange&) {
            return web::text_response(status::ok, "hello");
        });
        server().route(
            verb::post, "/size",
            [](const web::Exchange& exchange) {
                return web::text_response(status::ok,
                                          std::to_string(exchange.request().body().size()));
            },
            web::Dispatch::io);
        start();
    }
};

TEST_F(ConnectionTest, KeepsTheConnectionForTheNextRequest) {
    start_with_routes();
    auto connection = client();
    for (int i = 0; i < 3; ++i) {
        const auto answer = connection.request(verb::get, "/hello");
        EXPECT_EQ(answer.body(), "hello");
        EXPECT_TRUE(answer.keep_alive());
    }
    EXPECT_EQ(connection.request(verb::get, "/missing").result(), status::not_found);
    EXPECT_EQ(connection.request(verb::get, "/hello").body(), "hello");
}

TEST_F(ConnectionTest, ClosesWhenTheClientAsks) {
    start_with_routes();
    auto closing = client();
    const auto answer = closing.request(verb::get, "/hello", {{http::field::connection, "close"}});
    EXPECT_EQ(answer.body(), "hello");
    EXPECT_FALSE(answer.keep_alive());
    EXPECT_TRUE(closing.closed_by_server());

    auto old_client = client();
    old_client.write_raw("GET /hello HTTP/1.0\r\n\r\n");
    EXPECT_EQ(old_client.read().version(), 10);
    EXPECT_TRUE(old_client.closed_by_server());
}

TEST_F(ConnectionTest, RefusesTooLargeHeadersAndBodies) {
    options.header_limit = 1024;
    options.body_limit = 1000;
    start_with_routes();

    auto connection = client();
    const auto fits = connection.request(verb::post, "/size", {}, std::string(1000, 'x'));
    EXPECT_EQ(fits.body(), "1000");

    auto big_body = client();
    const auto refused = big_body.request(
        verb::post, "/size", {{http::field::origin, "http://a.example"}}, std::string(1001, 'x'));
    EXPECT_EQ(refused.result(), status::payload_too_large);
    EXPECT_EQ(refused[http::field::access_control_allow_origin], "http://a.example");
    EXPECT_TRUE(big_body.closed_by_server());

    auto big_header = client();
    EXPECT_EQ(
        big_header.request(verb::get, "/hello", {{http::field::cookie, std::string(2000, 'c')}})
            .result(),
        status::request_header_fields_too_large);
    EXPECT_TRUE(big_header.closed_by_server());
}

TEST_F(ConnectionTest, RefusesMalformedRequests) {
    start_with_routes();
    for (const auto* request :
         {"NOT A REQUEST\r\n\r\n", "GET /hello HTTP/1.1\r\nContent-Length: many\r\n\r\n",
          "GET /hello HTTP/1.1\r\nBad Header\r\n\r\n", "GET hello HTTP/1.1\r\n\r\n",
          "GET /hello HTTP/1.2\r\n\r\n"}) {
        auto connection = client();
        connection.write_raw(request);
        EXPECT_EQ(connection.read().result(), status::bad_request) << request;
        EXPECT_TRUE(connection.closed_by_server()) << request;
    }
}

TEST_F(ConnectionTest, ClosesIdleAndStalledConnections) {
    options.idle_timeout = std::chrono::milliseconds(100);
    start_with_routes();
    auto idle = client();
    EXPECT_TRUE(idle.closed_by_server());

    auto stalled = client();
    stalled.write_raw("GET /hello HTTP/1.1\r\nHost: x");
    EXPECT_TRUE(stalled.closed_by_server());

    auto kept = client();
    EXPECT_EQ(kept.request(verb::get, "/hello").body(), "hello");
    EXPECT_TRUE(kept.closed_by_server());
}

TEST_F(ConnectionTest, TellsAWaitingClientToSendItsBody) {
    start_with_routes();
    auto connection = client();
    connection.write_raw(
        "POST /size HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n"
        "Expect: 100-continue\r\n\r\n");
    EXPECT_EQ(connection.read().result(), status::continue_);
    connection.write_raw("12345");
    EXPECT_EQ(connection.read().body(), "5");
}

}  // namespace
