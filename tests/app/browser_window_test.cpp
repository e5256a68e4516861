#include "app/browser_window.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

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
    const auto ready = std::filesystem::path(::testing::TempDir()) /
                       ("browser-ignores-term." + std::to_string(::getpid()));
    std::filesystem::remove(ready);
    bool reported = false;
    const auto start = std::chrono::steady_clock::now();
    {
        BrowserWindow window(
            shell("trap '' TERM; touch '" + ready.string() + "'; exec sleep 30"),
            [&] { reported = true; }, 200ms);
        window.open();
        while (!std::filesystem::exists(ready) && std::chrono::steady_clock::now() - start < 5s) {
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_TRUE(std::filesystem::exists(ready));
    }
    EXPECT_TRUE(reported);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    std::filesystem::remove(ready);
}

TEST(BrowserWindow, MissingBrowserCannotBeOpened) {
    bool reported = false;
    BrowserWindow window({"no-such-browser-lv-test"}, [&] { reported = true; });
    EXPECT_THROW(window.open(), app::BrowserStartError);
    window.close();
    EXPECT_FALSE(reported);
}

}  // namespace
