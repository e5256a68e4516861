#include "app/browser_window.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace {

using namespace std::chrono_literals;
using app::BrowserWindow;

// The browser's stand-in: a shell command line.
std::vector<std::string> shell(std::string script) { return {"sh", "-c", std::move(script)}; }

TEST(BrowserWindow, ClosingEndsTheBrowserAndReportsItOnce) {
    std::promise<void> closed;
    int reports = 0;
    {
        BrowserWindow window(shell("exec sleep 30"), [&] {
            if (++reports == 1) closed.set_value();
        });
        window.open();
        window.close();
        ASSERT_EQ(closed.get_future().wait_for(5s), std::future_status::ready);
        window.close();  // the browser has gone: nothing is signalled
    }
    EXPECT_EQ(reports, 1);
}

TEST(BrowserWindow, BrowserIgnoringCloseIsKilledWhenTheWindowGoes) {
    bool reported = false;
    const auto start = std::chrono::steady_clock::now();
    {
        BrowserWindow window(
            shell("trap '' TERM; exec sleep 30"), [&] { reported = true; }, 200ms);
        window.open();
    }
    EXPECT_TRUE(reported);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(BrowserWindow, MissingBrowserCannotBeOpened) {
    bool reported = false;
    BrowserWindow window({"no-such-browser-lv-test"}, [&] { reported = true; });
    EXPECT_THROW(window.open(), app::BrowserStartError);
    window.close();
    EXPECT_FALSE(reported);
}

}  // namespace
