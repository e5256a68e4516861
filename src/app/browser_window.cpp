#include "app/browser_window.hpp"

#include <sys/wait.h>

#include <cerrno>
#include <csignal>

#include "app/child_process.hpp"

namespace app {

BrowserWindow::BrowserWindow(std::vector<std::string> command, std::function<void()> on_closed)
    : command_(std::move(command)), on_closed_(std::move(on_closed)) {}

BrowserWindow::~BrowserWindow() {
    close();
    if (watcher_.joinable()) watcher_.join();
}

void BrowserWindow::open() {
    pid_ = spawn_process(command_);
    watcher_ = std::thread([this] { watch(); });
}

void BrowserWindow::close() {
    // The pid stays valid until the watcher has reaped the child, so this never
    // signals a recycled process id.
    if (const pid_t pid = pid_.load(); pid > 0) kill(pid, SIGTERM);
}

void BrowserWindow::watch() {
    int status = 0;
    while (waitpid(pid_.load(), &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = 0;
    on_closed_();
}

}  // namespace app
