#pragma once
// Lets threads wait until the outgoing backlogs of connections have shrunk, without
// polling: sessions report each shrink, which costs an atomic load while nobody waits.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <set>
#include <stop_token>

namespace sio {

class DrainSignal {
  public:
    // From a session whose backlog went from `before` down to `after` bytes.
    void shrank(std::size_t before, std::size_t after);
    // Blocks until `drained()` holds, checking it again whenever some backlog falls to
    // `threshold` bytes or below; false when `stop` was requested first.
    bool wait(std::size_t threshold, std::stop_token stop, const std::function<bool()>& drained);

  private:
    void update_bounds();  // under mutex_

    std::mutex mutex_;
    std::condition_variable_any shrunk_;
    std::multiset<std::size_t> thresholds_;  // one per waiting thread
    // The number of waiting threads and the range of their thresholds, for shrank().
    std::atomic<std::size_t> waiting_{0};
    std::atomic<std::size_t> lowest_{0};
    std::atomic<std::size_t> highest_{0};
};

}  // namespace sio
