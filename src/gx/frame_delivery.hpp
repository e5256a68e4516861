#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "gx/data_stream.hpp"

namespace gx {

// Hands frames from a camera's acquisition thread to its registered callback or, without
// one, to a bounded queue that get_image takes from (the oldest frame gives way when full).
class FrameDelivery {
  public:
    static constexpr std::size_t QUEUE_CAPACITY = 8;

    void register_callback(CaptureCallback callback);
    // Waits for a running callback to return, unless called from inside it.
    void unregister_callback();
    bool has_callback() const;

    // On the acquisition thread. A callback's exception is reported on stderr and the
    // stream goes on.
    void deliver(const RawImage& frame);
    std::optional<RawImage> wait_for_image(std::chrono::milliseconds timeout);
    void flush();

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::shared_ptr<const CaptureCallback> callback_;
    int callbacks_running_ = 0;
    std::thread::id delivering_thread_;
    std::deque<RawImage> queue_;
};

}  // namespace gx
