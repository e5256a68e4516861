#pragma once
// The desktop window: a browser child process showing the service's page. When the
// child ends, by the user closing the window or by close(), `on_closed` runs once.

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace app {

class BrowserWindow {
public:
    BrowserWindow(std::vector<std::string> command, std::function<void()> on_closed);
    ~BrowserWindow();
    BrowserWindow(const BrowserWindow&) = delete;
    BrowserWindow& operator=(const BrowserWindow&) = delete;

    // Starts the browser; throws std::system_error when it cannot be started.
    void open();
    // Ends the browser; safe from any thread and repeatable.
    void close();

private:
    void watch();

    std::vector<std::string> command_;
    std::function<void()> on_closed_;
    std::atomic<pid_t> pid_{0};
    std::thread watcher_;
};

}  // namespace app
