#include "web/files.hpp"

#include <gtest/gtest.h>

#include "file_tree.hpp"

namespace {

namespace http = boost::beast::http;

TEST(PageResponse, AnswersThePageAsHtml) {
    web_test::FileTree templates;
    templates.write("dev_ui.html", "<h1>dev</h1>");
    const auto page = web::page_response(templates.root(), "dev_ui.html");
    EXPECT_EQ(page.result(), http::status::ok);
    EXPECT_EQ(page.body(), "<h1>dev</h1>");
    EXPECT_EQ(page[http::field::content_type], "text/html; charset=utf-8");
}

TEST(PageResponse, MissingOrOutsidePageThrows) {
    web_test::FileTree tree;
    tree.write("secret.html", "secret");
    tree.write("templates/debug_ui.html", "debug");
    for (const auto* name : {"dev_ui.html", "../secret.html", "", "/etc/hostname"}) {
        EXPECT_THROW(web::page_response(tree.root() / "templates", name), web::PageMissing) << name;
    }
    EXPECT_THROW(web::page_response(tree.root() / "missing", "debug_ui.html"), web::PageMissing);
}

TEST(ContentType, IgnoresTheCaseOfTheExtension) {
    EXPECT_EQ(web::content_type_for("LOGO.PNG"), "image/png");
    EXPECT_EQ(web::content_type_for("archive.tar.gz"), "application/octet-stream");
    EXPECT_EQ(web::content_type_for("Makefile"), "application/octet-stream");
}

}  // namespace
