#pragma once
// Lets threads wait until the outgoing backlogs of connections have shrunk, without
// polling: sessions report each shrink, which costs an atomic load while nobody waits, and
// a waiter wakes once the connections it waits for can all have shrunk.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <stop_token>

namespace sio {

class DrainSignal {
  public:
    // From a session whose backlog went from `before` down to `after` bytes.
    void shrank(std::size_t before, std::size_t after);
    // Blocks until `over()`, the number of connections with more than `threshold` bytes
    // waiting, is zero; false when `stop` was requested first.
    bool wait(std::size_t threshold, std::stop_token stop,
              const std::function<std::size_t()>& over);

  private:
    struct Waiter {
        std::size_t threshold;
        std::uint64_t target;  // wake once this many falls have been counted
    };
    void update_bounds();  // under mutex_

    std::mutex mutex_;
    std::condition_variable_any fallen_;
    std::list<Waiter> waiters_;
    // Falls of a backlog across some waiter's threshold, counted since the start.
    std::atomic<std::uint64_t> falls_{0};
    // For shrank(): how many wait, the range of their thresholds, the nearest target.
    std::atomic<std::size_t> waiting_{0};
    std::atomic<std::size_t> lowest_{0};
    std::atomic<std::size_t> highest_{0};
    std::atomic<std::uint64_t> nearest_target_{0};
};

}  // namespace sio
