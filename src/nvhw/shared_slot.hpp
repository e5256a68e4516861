#pragma once

#include <memory>
#include <mutex>
#include <utility>

namespace nvhw {

// A value that threads replace whole and read whole, held as a shared_ptr under a small lock;
// readers keep what they read for as long as they like. Values shared read-only are
// SharedSlot<const T>. (libstdc++ 12's
// std::atomic<std::shared_ptr> ends a load with an unordered unlock, a data race with the
// next store that ThreadSanitizer rightly reports.)
template <class T>
class SharedSlot {
  public:
    using Value = std::shared_ptr<T>;

    explicit SharedSlot(Value value = nullptr) : value_(std::move(value)) {}
    SharedSlot(const SharedSlot&) = delete;
    SharedSlot& operator=(const SharedSlot&) = delete;

    Value load() const {
        std::lock_guard lock(mutex_);
        return value_;
    }

    // The value replaced is released after the lock.
    void store(Value value) {
        std::lock_guard lock(mutex_);
        value_.swap(value);
    }

    // Replaces the value and returns the one it held.
    Value exchange(Value value) {
        std::lock_guard lock(mutex_);
        value_.swap(value);
        return value;
    }

    // Replaces the value with `desired` only while it is still `expected`; whether it did.
    bool replace_if(const Value& expected, Value desired) {
        std::lock_guard lock(mutex_);
        if (value_ != expected) return false;
        value_.swap(desired);
        return true;
    }

  private:
    mutable std::mutex mutex_;
    Value value_;
};

}  // namespace nvhw
