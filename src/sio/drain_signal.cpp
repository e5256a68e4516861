#include "sio/drain_signal.hpp"

namespace sio {

// A waiter counts itself before it checks the backlogs and a session shrinks its backlog
// before it looks for waiters, so one of the two always sees the other.
void DrainSignal::shrank(std::size_t before, std::size_t after) {
    if (waiting_.load() == 0) return;
    // Only a fall across some waiter's threshold can end its wait.
    if (after > highest_.load() || before <= lowest_.load()) return;
    { const std::lock_guard lock(mutex_); }
    shrunk_.notify_all();
}

bool DrainSignal::wait(std::size_t threshold, std::stop_token stop,
                       const std::function<bool()>& drained) {
    std::unique_lock lock(mutex_);
    const auto entry = thresholds_.insert(threshold);
    update_bounds();
    ++waiting_;
    const bool done = shrunk_.wait(lock, stop, drained);
    thresholds_.erase(entry);
    update_bounds();
    --waiting_;
    return done;
}

void DrainSignal::update_bounds() {
    if (thresholds_.empty()) return;
    lowest_ = *thresholds_.begin();
    highest_ = *thresholds_.rbegin();
}

}  // namespace sio
