#pragma once
// Background tasks of the Socket.IO server: threads that run until they return or are
// asked to stop. A task sleeps with sleep_for, which wakes as soon as a stop is requested.

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>

namespace sio {

// Sleeps up to `duration`; false when a stop was requested (then at once).
bool sleep_for(std::stop_token stop, std::chrono::steady_clock::duration duration);

class BackgroundTask {
  public:
    BackgroundTask() = default;
    // `on_failure` receives the message of an exception that escaped the task.
    BackgroundTask(std::function<void(std::stop_token)> task,
                   std::function<void(const char*)> on_failure);

    void request_stop();
    // Waits up to `timeout` for the task to end; true when it has ended.
    bool join_for(std::chrono::steady_clock::duration timeout) const;
    // Waits however long it takes.
    void join() const;
    bool running() const;
    explicit operator bool() const { return state_ != nullptr; }

  private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace sio
