#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "gx/data_stream.hpp"

namespace sim::testing {

// A capture callback that keeps every frame with its arrival time, and lets a test wait
// until enough have come.
class FrameRecorder {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds PATIENCE{10};  // far beyond any expected wait

    gx::CaptureCallback callback() {
        return [this](const gx::RawImage& frame) {
            std::lock_guard lock(mutex_);
            frames_.push_back(frame);
            times_.push_back(Clock::now());
            arrived_.notify_all();
        };
    }

    // True once at least count frames arrived.
    bool wait_for(std::size_t count) {
        std::unique_lock lock(mutex_);
        return arrived_.wait_for(lock, PATIENCE, [&] { return frames_.size() >= count; });
    }

    std::vector<gx::RawImage> frames() const {
        std::lock_guard lock(mutex_);
        return frames_;
    }
    std::vector<Clock::time_point> times() const {
        std::lock_guard lock(mutex_);
        return times_;
    }
    std::vector<std::uint64_t> frame_ids() const {
        std::lock_guard lock(mutex_);
        std::vector<std::uint64_t> ids;
        for (const auto& frame : frames_) ids.push_back(frame.get_frame_id());
        return ids;
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<gx::RawImage> frames_;
    std::vector<Clock::time_point> times_;
};

}  // namespace sim::testing
