#include "sio/background_task.hpp"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

namespace sio {

struct BackgroundTask::State {
    std::stop_source stop;
    mutable std::mutex mutex;
    mutable std::condition_variable ended_signal;
    bool ended = false;
};

bool sleep_for(std::stop_token stop, std::chrono::steady_clock::duration duration) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    wake.wait_for(lock, stop, duration, [] { return false; });
    return !stop.stop_requested();
}

BackgroundTask::BackgroundTask(std::function<void(std::stop_token)> task,
                               std::function<void(const char*)> on_failure)
    : state_(std::make_shared<State>()) {
    // Detached: the state, not the thread object, carries the task's end.
    std::thread([state = state_, task = std::move(task),
                 on_failure = std::move(on_failure)]() mutable {
        try {
            task(state->stop.get_token());
        } catch (const std::exception& e) {
            if (on_failure) on_failure(e.what());
        } catch (...) {
            if (on_failure) on_failure("unknown exception");
        }
        // What the task holds goes before anyone learns that it ended.
        task = nullptr;
        on_failure = nullptr;
        const std::lock_guard lock(state->mutex);
        state->ended = true;
        state->ended_signal.notify_all();
    }).detach();
}

void BackgroundTask::request_stop() {
    if (state_) state_->stop.request_stop();
}

bool BackgroundTask::join_for(std::chrono::steady_clock::duration timeout) const {
    if (!state_) return true;
    std::unique_lock lock(state_->mutex);
    return state_->ended_signal.wait_for(lock, timeout, [&] { return state_->ended; });
}

void BackgroundTask::join() const {
    if (!state_) return;
    std::unique_lock lock(state_->mutex);
    state_->ended_signal.wait(lock, [&] { return state_->ended; });
}

bool BackgroundTask::running() const {
    if (!state_) return false;
    const std::lock_guard lock(state_->mutex);
    return !state_->ended;
}

}  // namespace sio
