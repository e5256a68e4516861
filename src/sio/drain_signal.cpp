#include "sio/drain_signal.hpp"

#include <algorithm>

namespace sio {

// A waiter publishes its target before it checks the count of falls, and a session counts
// its fall before it reads the target, so one of the two always sees the other.
void DrainSignal::shrank(std::size_t before, std::size_t after) {
    if (waiting_.load() == 0) return;
    if (after > highest_.load() || before <= lowest_.load()) return;  // crossed no threshold
    if (++falls_ < nearest_target_.load()) return;
    { const std::lock_guard lock(mutex_); }
    fallen_.notify_all();
}

// Each connection over the threshold has to fall across it before the wait can end, so
// the waiter sleeps until as many falls as there were such connections have been counted
// (falls of others can only wake it early; then it counts again).
bool DrainSignal::wait(std::size_t threshold, std::stop_token stop,
                       const std::function<std::size_t()>& over) {
    std::unique_lock lock(mutex_);
    // Until its first count it takes every fall (target 0), so that none goes unseen.
    const auto self = waiters_.insert(waiters_.end(), {threshold, 0});
    update_bounds();
    ++waiting_;
    bool drained = false;
    for (;;) {
        self->target = falls_.load();
        const auto pending = over();
        if (pending == 0) {
            drained = true;
            break;
        }
        self->target += pending;
        update_bounds();
        if (!fallen_.wait(lock, stop, [&] { return falls_.load() >= self->target; })) break;
    }
    waiters_.erase(self);
    --waiting_;
    update_bounds();
    return drained;
}

void DrainSignal::update_bounds() {
    if (waiters_.empty()) return;
    const auto [low, high] = std::minmax_element(
        waiters_.begin(), waiters_.end(),
        [](const Waiter& a, const Waiter& b) { return a.threshold < b.threshold; });
    lowest_ = low->threshold;
    highest_ = high->threshold;
    nearest_target_ =
        std::min_element(waiters_.begin(), waiters_.end(), [](const Waiter& a, const Waiter& b) {
            return a.target < b.target;
        })->target;
}

}  // namespace sio
