#include "app/chrome_command.hpp"

#include <gtest/gtest.h>

namespace {

using app::BrowserSetup;
using app::chrome_command;
using app::Layout;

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
         {Layout::source_tree, "/src", std::nullopt, "/ignored", false, 5000},
         {"chromium", "--user-data-dir=/tmp/Lumivane/chromium-profile"}},
        {"unpackaged with chromium-browser",
         {Layout::source_tree, "/src", "C:/ignored", "/ignored", true, 5000},
         {"chromium-browser", "--user-data-dir=/tmp/Lumivane/chromium-profile"}},
        {"packaged",
         {Layout::packaged_folder, "/opt/lv", "/home/u/AppData/Local", "/ignored", false, 5000},
         {"/opt/lv/chromium/chrome.exe",
          "--user-data-dir=/home/u/AppData/Local/Lumivane/chromium-profile"}},
        {"packaged without LOCALAPPDATA",
         {Layout::packaged_folder, "/opt/lv", std::nullopt, "/ignored", true, 5001},
         {"/opt/lv/chromium/chrome.exe", "--user-data-dir=/opt/lv/Lumivane/chromium-profile"}},
        {"installed",
         {Layout::installed, "/usr/share/lv-service", "/ignored", "/home/u/.local/state/p", false,
          5000},
         {"chromium", "--user-data-dir=/home/u/.local/state/p"}},
        {"installed with chromium-browser",
         {Layout::installed, "/usr/share/lv-service", std::nullopt, "/s/p", true, 5002},
         {"chromium-browser", "--user-data-dir=/s/p"}},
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
