#include "nvhw/units/waitable_flag.hpp"

namespace nvhw {

void WaitableFlag::set() {
    {
        std::lock_guard lock(mutex_);
        set_ = true;
    }
    changed_.notify_all();
}

void WaitableFlag::clear() {
    std::lock_guard lock(mutex_);
    set_ = false;
}

bool WaitableFlag::is_set() const {
    std::lock_guard lock(mutex_);
    return set_;
}

bool WaitableFlag::wait_for(std::chrono::duration<double> timeout) const {
    std::unique_lock lock(mutex_);
    if (timeout <= timeout.zero()) return set_;
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout);
    return changed_.wait_until(lock, deadline, [this] { return set_; });
}

}  // namespace nvhw
