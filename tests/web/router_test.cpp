#include "web/router.hpp"

#include <gtest/gtest.h>

namespace {

using web::Router;
using verb = boost::beast::http::verb;

class NullMount : public web::Mount {
  public:
    void handle(std::shared_ptr<web::Exchange>) override {}
    void upgrade(boost::beast::tcp_stream, web::Request) override {}
};

web::Route route() {
    return {
        [](const web::Exchange&) { return web::empty_response(boost::beast::http::status::ok); },
        web::Dispatch::io};
}

class RouterTest : public ::testing::Test {
  protected:
    RouterTest() {
        router.add(verb::get, "/status", route());
        router.add(verb::post, "/status", route());
        router.add(verb::post, "/action", route());
        router.add(verb::get, "/socket.io/special", route());
        router.mount("/socket.io/", socket_io);
        router.mount("/socket.io/admin/", admin);
        router.add_prefix(verb::get, "/static/", route());
    }

    Router router;
    std::shared_ptr<NullMount> socket_io = std::make_shared<NullMount>();
    std::shared_ptr<NullMount> admin = std::make_shared<NullMount>();
};

TEST_F(RouterTest, ExactPathThenLongestPrefix) {
    EXPECT_TRUE(std::holds_alternative<const web::Route*>(router.find(verb::get, "/status")));
    EXPECT_TRUE(
        std::holds_alternative<const web::Route*>(router.find(verb::get, "/socket.io/special")));
    EXPECT_EQ(std::get<web::Mount*>(router.find(verb::post, "/socket.io/")), socket_io.get());
    EXPECT_EQ(std::get<web::Mount*>(router.find(verb::get, "/socket.io/admin/x")), admin.get());
    EXPECT_EQ(router.mount_for("/socket.io/admin/"), admin.get());
    EXPECT_EQ(router.mount_for("/status"), nullptr);
    EXPECT_TRUE(std::holds_alternative<const web::Route*>(router.find(verb::get, "/static/a.css")));
    for (const auto* path : {"/", "/statu", "/status/", "/socket.io", "/static"}) {
        EXPECT_TRUE(std::holds_alternative<Router::NotFound>(router.find(verb::get, path))) << path;
    }
}

TEST_F(RouterTest, OtherMethodIsNotAllowedWithTheAllowedOnes) {
    EXPECT_EQ(std::get<Router::NotAllowed>(router.find(verb::delete_, "/status")).allow,
              "GET, HEAD, POST");
    EXPECT_EQ(std::get<Router::NotAllowed>(router.find(verb::get, "/action")).allow, "POST");
    EXPECT_EQ(std::get<Router::NotAllowed>(router.find(verb::post, "/static/a.css")).allow,
              "GET, HEAD");
}

TEST_F(RouterTest, HeadFindsTheGetRoute) {
    EXPECT_EQ(std::get<const web::Route*>(router.find(verb::head, "/status")),
              std::get<const web::Route*>(router.find(verb::get, "/status")));
    EXPECT_TRUE(std::holds_alternative<Router::NotAllowed>(router.find(verb::head, "/action")));
}

TEST_F(RouterTest, RefusesDoubleRegistrationAndRelativePaths) {
    EXPECT_THROW(router.add(verb::get, "/status", route()), std::invalid_argument);
    EXPECT_THROW(router.mount("/socket.io/", socket_io), std::invalid_argument);
    EXPECT_THROW(router.add(verb::get, "status", route()), std::invalid_argument);
    EXPECT_THROW(router.mount("socket.io/", socket_io), std::invalid_argument);
}

}  // namespace
