#pragma once
// The desktop window: a browser child process showing the service's page. When the
// child ends, by the user closing the window or by close(), `on_closed` runs once.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace app {

// The browser could not be started (not installed, not executable).
class BrowserStartError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class BrowserWindow {
  public:
    // A browser still running `close_grace` after close() when the window goes is killed.
    BrowserWindow(std::vector<std::string> command, std::function<void()> on_closed,
                  std::chrono::milliseconds close_grace = std::chrono::seconds(5));
    // Closes the browser and waits for it to end.
    ~BrowserWindow();
    BrowserWindow(const BrowserWindow&) = delete;
    BrowserWindow& operator=(const BrowserWindow&) = delete;

    // Starts the browser; throws BrowserStartError when it cannot be started.
    void open();
    // Ends the browser; safe from any thread and repeatable.
    void close();

  private:
    void watch(pid_t pid);

    std::vector<std::string> command_;
    std::function<void()> on_closed_;
    std::chrono::milliseconds close_grace_;
    std::mutex mutex_;
    std::condition_variable ended_;
    // The running browser. It is reaped only under the mutex, together with clearing this,
    // so a signal sent under the mutex never reaches a recycled process id.
    pid_t pid_ = 0;
    std::thread watcher_;
};

}  // namespace app
