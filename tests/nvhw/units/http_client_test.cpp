// Redirects as the backend client follows them, against small servers on two loopback
// addresses: 127.0.0.1 stands for the backend, 127.0.0.2 for another host.

#include "nvhw/units/http_client.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "support/bearer_token.hpp"
#include "web/server.hpp"

namespace nvhw::testing {
namespace {

namespace http = web::http;

using support::bearer_token;

struct Received {
    std::string method;
    std::string target;
    std::string authorization;
    std::string body;
};

// Answers /land with 200 {"landed": true}; /redirect?status=S&to=URL with S and Location URL;
// /hop?left=N with 307 to /hop?left=N-1 until N is 0, then as /land. Records every request.
class LoopbackHost {
  public:
    explicit LoopbackHost(std::string address) : server_(options(address)) {
        for (const http::verb method : {http::verb::get, http::verb::post}) {
            server_.route(method, "/land", recorded([](const web::Exchange&) { return landed(); }),
                          web::Dispatch::io);
            server_.route(method, "/redirect", recorded([](const web::Exchange& exchange) {
                              return redirect(std::stoi(exchange.query_value("status")),
                                              exchange.query_value("to"));
                          }),
                          web::Dispatch::io);
            server_.route(method, "/hop", recorded([](const web::Exchange& exchange) {
                              const int left = std::stoi(exchange.query_value("left"));
                              if (left == 0) return landed();
                              return redirect(307, "/hop?left=" + std::to_string(left - 1));
                          }),
                          web::Dispatch::io);
        }
        server_.start();
        url = "http://" + address + ":" + std::to_string(server_.port());
    }

    std::vector<Received> received() const {
        std::lock_guard lock(mutex_);
        return received_;
    }

    std::string url;

  private:
    static web::ServerOptions options(const std::string& address) {
        web::ServerOptions options;
        options.address = address;
        options.port = 0;
        return options;
    }
    static web::Response landed() {
        return web::json_response(http::status::ok, {{"landed", true}});
    }
    static web::Response redirect(int status, const std::string& location) {
        auto response = web::redirect(location);
        response.result(static_cast<unsigned>(status));
        return response;
    }

    web::Handler recorded(web::Handler handler) {
        return [this, handler](const web::Exchange& exchange) {
            const auto& request = exchange.request();
            {
                std::lock_guard lock(mutex_);
                received_.push_back(
                    {std::string(request.method_string()), std::string(request.target()),
                     std::string(request[http::field::authorization]), request.body()});
            }
            return handler(exchange);
        };
    }

    mutable std::mutex mutex_;
    std::vector<Received> received_;
    web::Server server_;  // last: stops before what its handlers use goes
};

class Redirects : public ::testing::Test {
  protected:
    HttpResponse post(const std::string& path) {
        return post_json(backend.url + path, R"({"cameras":[]})", bearer_token);
    }
    static std::string redirect(int status, const std::string& to) {
        return "/redirect?status=" + std::to_string(status) + "&to=" + to;
    }

    LoopbackHost backend{"127.0.0.1"};
    LoopbackHost elsewhere{"127.0.0.2"};
};

TEST_F(Redirects, OnTheSameHostAreFollowedWithTheToken) {
    const HttpResponse reply = post(redirect(307, "/land"));
    EXPECT_EQ(reply.status_code, 200);
    EXPECT_EQ(reply.body, R"({"landed":true})");
    const auto received = backend.received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[1].target, "/land");
    EXPECT_EQ(received[1].method, "POST");  // a 307 keeps the method and the body
    EXPECT_EQ(received[1].body, R"({"cameras":[]})");
    for (const auto& request : received)
        EXPECT_EQ(request.authorization, "Bearer " + std::string(bearer_token));

    EXPECT_EQ(post(redirect(302, "/land")).status_code, 200);
    EXPECT_EQ(backend.received().back().method, "GET");  // as browsers do
}

TEST_F(Redirects, ToAnotherHostArriveWithoutTheToken) {
    for (const int status : {301, 302, 303, 307, 308}) {
        const HttpResponse reply = post(redirect(status, elsewhere.url + "/land"));
        EXPECT_EQ(reply.status_code, 200) << status;
        EXPECT_EQ(reply.body, R"({"landed":true})") << status;
    }
    // Another port of the same address is another server too.
    const LoopbackHost other_port{"127.0.0.1"};
    EXPECT_EQ(post(redirect(307, other_port.url + "/land")).status_code, 200);

    ASSERT_EQ(elsewhere.received().size(), 5u);
    ASSERT_EQ(other_port.received().size(), 1u);
    for (const auto& request : elsewhere.received()) EXPECT_EQ(request.authorization, "");
    EXPECT_EQ(other_port.received()[0].authorization, "");
    for (const auto& request : backend.received())
        EXPECT_EQ(request.authorization, "Bearer " + std::string(bearer_token));
}

TEST_F(Redirects, AreFollowedUpToTheLimitAndNoFurther) {
    EXPECT_EQ(post("/hop?left=" + std::to_string(MAX_REDIRECTS)).status_code, 200);
    try {
        post("/hop?left=" + std::to_string(MAX_REDIRECTS + 1));
        FAIL() << "a chain beyond the limit was followed";
    } catch (const HttpRequestError& error) {
        EXPECT_NE(std::string(error.what()).find("redirects"), std::string::npos) << error.what();
        EXPECT_EQ(std::string(error.what()).find(bearer_token), std::string::npos);
    }
    EXPECT_EQ(backend.received().size(), 2 * (MAX_REDIRECTS + 1));  // the last one not followed
}

TEST_F(Redirects, OnlyToHttpAndHttps) {
    for (const std::string to :
         {"file:///etc/hostname", "ftp://127.0.0.1:1/units", "dict://127.0.0.1:1/"}) {
        EXPECT_THROW(post(redirect(307, to)), HttpRequestError) << to;
    }
}

TEST_F(Redirects, WithoutALocationTheRedirectIsTheAnswer) {
    EXPECT_EQ(post(redirect(302, "")).status_code, 302);
}

}  // namespace
}  // namespace nvhw::testing
