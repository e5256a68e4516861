#pragma once
// A flag that threads can set, clear and wait for; setting it wakes every waiter at once.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace nvhw {

class WaitableFlag {
  public:
    void set();
    void clear();
    bool is_set() const;
    // Waits until the flag is set or `timeout` has passed; returns whether it is set.
    bool wait_for(std::chrono::duration<double> timeout) const;

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool set_ = false;
};

}  // namespace nvhw
