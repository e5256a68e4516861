#include "app/chrome_command.hpp"

#include <gtest/gtest.h>

namespace {

using app::BrowserSetup;
using app::chrome_command;

const std::vector<std::string> kFlags = {
    "--new-window",
    "--no-default-browser-check",
    "--allow-insecure-localhost",
    "--disable-sync",
    "--start-maximized",
    "--disable-features=LocalNetworkAccessChecks,LocalNetworkAccessChecksWebSockets"};

struct Case {
    const char* name;
    BrowserSetup setup;
    std::vector<std::string> head;  // executable and profile flag
};

TEST(ChromeCommand, ExecutableProfileAndFlagOrder) {
    const std::vector<Case> cases = {
        {"unpackaged",
         {false, "/src", std::nullopt, false, 5000},
         {"chromium", "--user-data-dir=/tmp/Lumivane/chromium-profile"}},
        {"unpackaged with chromium-browser",
         {false, "/src", "C:/ignored", true, 5000},
         {"chromium-browser", "--user-data-dir=/tmp/Lumivane/chromium-profile"}},
        {"packaged",
         {true, "/opt/lv", "/home/u/AppData/Local", false, 5000},
         {"/opt/lv/chromium/chrome.exe",
          "--user-data-dir=/home/u/AppData/Local/Lumivane/chromium-profile"}},
        {"packaged without LOCALAPPDATA",
         {true, "/opt/lv", std::nullopt, true, 5001},
         {"/opt/lv/chromium/chrome.exe", "--user-data-dir=/opt/lv/Lumivane/chromium-profile"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto expected = c.head;
        expected.insert(expected.end(), kFlags.begin(), kFlags.end());
        expected.push_back("--app=http://127.0.0.1:" + std::to_string(c.setup.port));
        EXPECT_EQ(chrome_command(c.setup), expected);
    }
}

}  // namespace
