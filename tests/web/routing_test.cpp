// Routes, static files, cross-origin answers and failing handlers, through a real server.

#include <gtest/gtest.h>

#include <stdexcept>

#include "file_tree.hpp"
#include "server_fixture.hpp"
#include "support/case_name.hpp"
namespace {

using namespace web_test;
using http::status;
using http::verb;
using web::Dispatch;
using web::Exchange;
using Json = nlohmann::ordered_json;

const std::string png_bytes("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);

class RoutingTest : public ServerFixture {
  protected:
    void SetUp() override {
        files.write("secret.txt", "outside");
        files.write("static/index.html", "<p>hi</p>");
        files.write("static/logo.png", png_bytes);
        files.write("static/sub/inner.js", "let x;");
        files.link("static/link_out", files.root());
        files.link("static/escape.txt", files.root() / "secret.txt");
        files.link("static/link_in.txt", files.root() / "static/index.html");
        for (const auto* name :
             {"style.css", "app.js", "data.json", "photo.jpg", "icon.svg", "favicon.ico",
              "frame.webp", "font.woff2", "notes.txt", "app.js.map", "blob.bin", "SHOUT.CSS"}) {
            files.write(std::string("static/") + name, name);
        }
        options.static_dir = files.root() / "static";

        server().route(verb::get, "/hello", text("hello"), Dispatch::io);
        server().route(verb::post, "/hello", text("posted"));
        server().route(verb::get, "/echo", [](const Exchange& exchange) {
            Json query = Json::array();
            for (const auto& [key, value] : exchange.query()) query.push_back({key, value});
            return web::json_response(status::ok, {{"path", exchange.path()},
                                                   {"query", query},
                                                   {"b", exchange.query_value("b")},
                                                   {"none", exchange.query_value("none")}});
        });
        server().route(verb::get, "/ordered", [](const Exchange&) {
            return web::json_response(status::ok, {{"zebra", 1}, {"apple", {{"b", 2}, {"a", 3}}}});
        });
        server().route(verb::get, "/away", [](const Exchange&) { return web::redirect("/hello"); });
        server().route(verb::get, "/boom", [](const Exchange&) -> web::Response {
            throw std::runtime_error("secret detail 42");
        });
        server().route(
            verb::get, "/bad_answer",
            [](const Exchange&) {
                return web::text_response(status::no_content, "a 204 must have no body");
            },
            Dispatch::io);
        start();
    }

    static web::Handler text(std::string body) {
        return [body](const Exchange&) { return web::text_response(status::ok, body); };
    }

    ClientResponse get(std::string target, const Headers& headers = {}) {
        return client().request(verb::get, std::move(target), headers);
    }

    FileTree files;
};

TEST_F(RoutingTest, RoutesByMethodAndExactPath) {
    EXPECT_EQ(get("/hello").body(), "hello");
    EXPECT_EQ(client().request(verb::post, "/hello").body(), "posted");
    EXPECT_EQ(get("/hello/").result(), status::not_found);
    EXPECT_EQ(get("/nowhere").result(), status::not_found);
    EXPECT_EQ(get("/hell%6F").body(), "hello");  // the path is matched decoded

    const auto refused = client().request(verb::delete_, "/hello");
    EXPECT_EQ(refused.result(), status::method_not_allowed);
    EXPECT_EQ(refused[http::field::allow], "GET, HEAD, POST");
}

TEST_F(RoutingTest, HeadAnswersTheLengthWithoutBody) {
    const auto head = client().request(verb::head, "/static/logo.png");
    EXPECT_EQ(head.result(), status::ok);
    EXPECT_EQ(head[http::field::content_length], std::to_string(png_bytes.size()));
    EXPECT_TRUE(head.body().empty());
}

TEST_F(RoutingTest, HandlerSeesDecodedQuery) {
    const auto answer = get("/echo?b=two+words&a=%26%3D&b=2&flag");
    EXPECT_EQ(answer[http::field::content_type], "application/json");
    EXPECT_EQ(
        Json::parse(answer.body()),
        Json({{"path", "/echo"},
              {"query", Json::array({Json::array({"a", "&="}), Json::array({"b", "two words"}),
                                     Json::array({"b", "2"}), Json::array({"flag", ""})})},
              {"b", "two words"},
              {"none", ""}}));
    EXPECT_EQ(get("/echo?b=%zz").result(), status::bad_request);
}

TEST_F(RoutingTest, JsonIsCompactInInsertionOrder) {
    const auto answer = get("/ordered");
    EXPECT_EQ(answer.result(), status::ok);
    EXPECT_EQ(answer.body(), R"({"zebra":1,"apple":{"b":2,"a":3}})");
}

TEST_F(RoutingTest, RedirectsWith302) {
    const auto answer = get("/away");
    EXPECT_EQ(answer.result(), status::found);
    EXPECT_EQ(answer[http::field::location], "/hello");
}

TEST_F(RoutingTest, FailingHandlerGivesGeneric500AndReportsTheFailure) {
    const auto answer = get("/boom");
    EXPECT_EQ(answer.result(), status::internal_server_error);
    EXPECT_EQ(answer.body().find("secret"), std::string::npos);
    EXPECT_EQ(errors(), std::vector<std::string>{"GET /boom: secret detail 42"});

    // An answer the server cannot send is a failure of its handler too.
    EXPECT_EQ(get("/bad_answer").result(), status::internal_server_error);
    EXPECT_EQ(errors().size(), 2u);
}

struct StaticCase {
    std::string target;
    status expected;
    std::string content_type = {};
};

class StaticFiles : public RoutingTest, public ::testing::WithParamInterface<StaticCase> {};

std::string static_case_name(const ::testing::TestParamInfo<StaticCase>& info) {
    return support::case_name(info.param.target);
}

TEST_P(StaticFiles, ServesOnlyFilesInsideTheFolder) {
    const auto& [target, expected, content_type] = GetParam();
    const auto answer = get(target);
    EXPECT_EQ(answer.result(), expected);
    if (expected == status::ok) {
        EXPECT_EQ(answer[http::field::content_type], content_type);
    } else {
        EXPECT_EQ(answer.body().find("outside"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(
    ContentTypes, StaticFiles,
    ::testing::Values(
        StaticCase{"/static/index.html", status::ok, "text/html; charset=utf-8"},
        StaticCase{"/static/style.css", status::ok, "text/css; charset=utf-8"},
        StaticCase{"/static/SHOUT.CSS", status::ok, "text/css; charset=utf-8"},
        StaticCase{"/static/app.js", status::ok, "text/javascript; charset=utf-8"},
        StaticCase{"/static/data.json", status::ok, "application/json"},
        StaticCase{"/static/app.js.map", status::ok, "application/json"},
        StaticCase{"/static/logo.png", status::ok, "image/png"},
        StaticCase{"/static/photo.jpg", status::ok, "image/jpeg"},
        StaticCase{"/static/icon.svg", status::ok, "image/svg+xml"},
        StaticCase{"/static/favicon.ico", status::ok, "image/x-icon"},
        StaticCase{"/static/frame.webp", status::ok, "image/webp"},
        StaticCase{"/static/font.woff2", status::ok, "font/woff2"},
        StaticCase{"/static/notes.txt", status::ok, "text/plain; charset=utf-8"},
        StaticCase{"/static/blob.bin", status::ok, "application/octet-stream"},
        StaticCase{"/static/sub/inner.js", status::ok, "text/javascript; charset=utf-8"},
        StaticCase{"/static/sub/./inner.js", status::ok, "text/javascript; charset=utf-8"},
        StaticCase{"/static/link_in.txt", status::ok, "text/html; charset=utf-8"}),
    static_case_name);

INSTANTIATE_TEST_SUITE_P(
    Escapes, StaticFiles,
    ::testing::Values(StaticCase{"/static/../secret.txt", status::not_found},
                      StaticCase{"/static/sub/../../secret.txt", status::not_found},
                      StaticCase{"/static/%2e%2e/secret.txt", status::not_found},
                      StaticCase{"/static/%2E%2E%2Fsecret.txt", status::not_found},
                      StaticCase{"/static/..%5c..%2fsecret.txt", status::not_found},
                      StaticCase{"/static//etc/passwd", status::not_found},
                      StaticCase{"/static/%2Fetc%2Fpasswd", status::not_found},
                      StaticCase{"/static/link_out/secret.txt", status::not_found},
                      StaticCase{"/static/escape.txt", status::not_found},
                      StaticCase{"/static/secret.txt%00.png", status::bad_request},
                      StaticCase{"/static/", status::not_found},
                      StaticCase{"/static/sub", status::not_found},
                      StaticCase{"/static/missing.css", status::not_found},
                      StaticCase{"/static", status::not_found}),
    static_case_name);

TEST_F(RoutingTest, StaticFileKeepsItsBytes) {
    EXPECT_EQ(get("/static/logo.png").body(), png_bytes);
    EXPECT_EQ(client().request(verb::post, "/static/logo.png").result(),
              status::method_not_allowed);
}

const std::string foreign = "http://front.example:3000";

class CrossOrigin : public RoutingTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(CrossOrigin, EveryAnswerAllowsTheCallersOrigin) {
    const auto answer = get(GetParam(), {{http::field::origin, foreign}});
    EXPECT_EQ(answer[http::field::access_control_allow_origin], foreign);
    EXPECT_EQ(answer[http::field::access_control_allow_credentials], "true");
    EXPECT_EQ(answer[http::field::vary], "Origin");

    const auto same_origin = get(GetParam());
    EXPECT_EQ(same_origin.count(http::field::access_control_allow_origin), 0u);
}

INSTANTIATE_TEST_SUITE_P(Answers, CrossOrigin,
                         ::testing::Values("/hello", "/ordered", "/away", "/static/index.html",
                                           "/nowhere", "/boom", "/echo?b=%zz"),
                         [](const auto& info) { return support::case_name(info.param); });

TEST_F(RoutingTest, PreflightIsAnsweredForAnyPath) {
    for (const auto* path : {"/hello", "/action", "/socket.io/?EIO=4"}) {
        const auto answer = client().request(
            verb::options, path,
            {{http::field::origin, foreign},
             {http::field::access_control_request_method, "POST"},
             {http::field::access_control_request_headers, "content-type, authorization"}});
        EXPECT_EQ(answer.result(), status::no_content) << path;
        EXPECT_NE(answer[http::field::access_control_allow_methods].find("POST"),
                  boost::beast::string_view::npos);
        EXPECT_EQ(answer[http::field::access_control_allow_headers], "content-type, authorization");
        EXPECT_EQ(answer[http::field::access_control_allow_origin], foreign);
        EXPECT_EQ(answer[http::field::access_control_allow_credentials], "true");
    }
    // Without the preflight's request-method header, OPTIONS is routed like any method.
    EXPECT_EQ(client().request(verb::options, "/hello").result(), status::method_not_allowed);
}

}  // namespace
