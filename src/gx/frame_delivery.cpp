#include "gx/frame_delivery.hpp"

#include <exception>
#include <iostream>

namespace gx {

void FrameDelivery::register_callback(CaptureCallback callback) {
    std::lock_guard lock(mutex_);
    callback_ = callback ? std::make_shared<const CaptureCallback>(std::move(callback)) : nullptr;
}

void FrameDelivery::unregister_callback() {
    std::unique_lock lock(mutex_);
    callback_.reset();
    if (std::this_thread::get_id() == delivering_thread_) return;
    changed_.wait(lock, [&] { return callbacks_running_ == 0; });
}

bool FrameDelivery::has_callback() const {
    std::lock_guard lock(mutex_);
    return callback_ != nullptr;
}

void FrameDelivery::deliver(const RawImage& frame) {
    std::unique_lock lock(mutex_);
    const auto callback = callback_;
    if (!callback) {
        if (queue_.size() == QUEUE_CAPACITY) queue_.pop_front();
        queue_.push_back(frame);
        changed_.notify_all();
        return;
    }
    ++callbacks_running_;
    delivering_thread_ = std::this_thread::get_id();
    lock.unlock();
    try {
        (*callback)(frame);
    } catch (const std::exception& error) {
        std::cerr << "camera: capture callback failed: " << error.what() << '\n';
    } catch (...) {
        std::cerr << "camera: capture callback failed\n";
    }
    lock.lock();
    --callbacks_running_;
    delivering_thread_ = {};
    changed_.notify_all();
}

std::optional<RawImage> FrameDelivery::wait_for_image(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, timeout, [&] { return !queue_.empty(); })) return std::nullopt;
    RawImage frame = std::move(queue_.front());
    queue_.pop_front();
    return frame;
}

void FrameDelivery::flush() {
    std::lock_guard lock(mutex_);
    queue_.clear();
}

}  // namespace gx
