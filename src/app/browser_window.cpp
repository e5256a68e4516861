#include "app/browser_window.hpp"

#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <system_error>

#include "app/child_process.hpp"

namespace app {

BrowserWindow::BrowserWindow(std::vector<std::string> command, std::function<void()> on_closed,
                             std::chrono::milliseconds close_grace)
    : command_(std::move(command)), on_closed_(std::move(on_closed)), close_grace_(close_grace) {}

BrowserWindow::~BrowserWindow() {
    close();
    {
        std::unique_lock lock(mutex_);
        if (!ended_.wait_for(lock, close_grace_, [this] { return pid_ == 0; })) {
            kill(pid_, SIGKILL);
        }
    }
    if (watcher_.joinable()) watcher_.join();
}

void BrowserWindow::open() {
    pid_t pid = 0;
    try {
        pid = spawn_process(command_);
    } catch (const std::system_error& error) {
        throw BrowserStartError(error.what());
    }
    {
        const std::lock_guard lock(mutex_);
        pid_ = pid;
    }
    watcher_ = std::thread([this, pid] { watch(pid); });
}

void BrowserWindow::close() {
    const std::lock_guard lock(mutex_);
    if (pid_ > 0) kill(pid_, SIGTERM);
}

void BrowserWindow::watch(pid_t pid) {
    // Waits for the end without reaping: until it is reaped below, the ended browser keeps
    // its process id, so no other process can get it while close() may still signal it.
    siginfo_t info{};
    while (waitid(P_PID, pid, &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    {
        const std::lock_guard lock(mutex_);
        waitpid(pid, nullptr, WNOHANG);  // the ended browser: reaped at once
        pid_ = 0;
    }
    ended_.notify_all();
    on_closed_();
}

}  // namespace app
