#include "app/preview_pacer.hpp"

namespace app {

PreviewPacer::PreviewPacer(std::chrono::steady_clock::duration period, Clock clock)
    : period_(period), clock_(std::move(clock)) {}

bool PreviewPacer::take_turn() {
    const std::lock_guard lock(mutex_);
    const auto now = clock_();
    if (last_turn_ && now - *last_turn_ < period_) return false;
    last_turn_ = now;
    return true;
}

}  // namespace app
