#include "server_fixture.hpp"

namespace web_test {

void Signal::raise() {
    // Notified under the lock: a waiter may destroy the signal as soon as it wakes.
    std::lock_guard lock(mutex_);
    raised_ = true;
    changed_.notify_all();
}

bool Signal::wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return raised_; });
}

bool Signal::raised() {
    std::lock_guard lock(mutex_);
    return raised_;
}

ServerFixture::ServerFixture() {
    options.address = "127.0.0.1";
    options.port = 0;
    options.on_error = [this](std::string_view failure) {
        std::lock_guard lock(errors_mutex_);
        errors_.emplace_back(failure);
    };
}

// Before the test's own members go: its handlers may refer to them.
void ServerFixture::TearDown() { server_.reset(); }

web::Server& ServerFixture::server() {
    if (!server_) server_ = std::make_unique<web::Server>(options);
    return *server_;
}

void ServerFixture::start() { server().start(); }

std::vector<std::string> ServerFixture::errors() {
    std::lock_guard lock(errors_mutex_);
    return errors_;
}

}  // namespace web_test
