#pragma once
// A bounded first-in first-out queue between threads that keeps the place of every item it
// had no room for, so that a consumer counting items stays in step with its producer.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <utility>

namespace lv::tw {

template <class T>
class BlockingQueue {
  public:
    // Holds up to `capacity` items; `lost` is what a consumer takes in the place of each item
    // that found the queue full.
    BlockingQueue(std::size_t capacity, T lost) : capacity_(capacity), lost_item_(std::move(lost)) {
        if (capacity == 0) throw std::invalid_argument("A queue needs room for one item");
    }
    BlockingQueue(const BlockingQueue&) = delete;
    BlockingQueue& operator=(const BlockingQueue&) = delete;

    // Never waits. On a full queue the item is dropped and its place kept; false then.
    bool try_put(T item) {
        const std::lock_guard lock(mutex_);
        const bool room = items_.size() < capacity_;
        if (room) {
            items_.push_back({std::move(item), std::exchange(lost_at_end_, 0)});
        } else {
            ++lost_at_end_;
            ++lost_;
        }
        ready_.notify_one();
        return room;
    }

    // Waits for room; false, with nothing queued, when `stop` is requested first.
    bool put(T item, std::stop_token stop = {}) {
        std::unique_lock lock(mutex_);
        if (!room_.wait(lock, stop, [this] { return items_.size() < capacity_; })) return false;
        items_.push_back({std::move(item), std::exchange(lost_at_end_, 0)});
        ready_.notify_one();
        return true;
    }

    // Waits for the next item; none once `stop` is requested.
    std::optional<T> take(std::stop_token stop = {}) {
        std::unique_lock lock(mutex_);
        if (!ready_.wait(lock, stop, [this] { return waiting() > 0; })) return std::nullopt;
        return next();
    }

    // As take, but waits for at most `timeout`.
    std::optional<T> take_for(std::chrono::nanoseconds timeout, std::stop_token stop = {}) {
        std::unique_lock lock(mutex_);
        if (!ready_.wait_for(lock, stop, timeout, [this] { return waiting() > 0; }))
            return std::nullopt;
        return next();
    }

    std::optional<T> try_take() {
        const std::lock_guard lock(mutex_);
        if (waiting() == 0) return std::nullopt;
        return next();
    }

    // Removes everything waiting, kept places included, and says how many there were.
    std::size_t drain() {
        const std::lock_guard lock(mutex_);
        const std::size_t drained = waiting();
        items_.clear();
        lost_ = 0;
        lost_at_end_ = 0;
        room_.notify_all();
        return drained;
    }

    // How many takes will find something: items and kept places.
    std::size_t size() const {
        const std::lock_guard lock(mutex_);
        return waiting();
    }

    std::size_t capacity() const { return capacity_; }

  private:
    struct Entry {
        T item;
        std::size_t lost_before;  // places kept between the previous item and this one
    };

    std::size_t waiting() const { return items_.size() + lost_; }

    T next() {
        if (!items_.empty() && items_.front().lost_before == 0) {
            T item = std::move(items_.front().item);
            items_.pop_front();
            room_.notify_one();
            return item;
        }
        --(items_.empty() ? lost_at_end_ : items_.front().lost_before);
        --lost_;
        return lost_item_;
    }

    const std::size_t capacity_;
    const T lost_item_;
    mutable std::mutex mutex_;
    std::condition_variable_any ready_;
    std::condition_variable_any room_;
    std::deque<Entry> items_;
    std::size_t lost_at_end_ = 0;  // places kept after the last item
    std::size_t lost_ = 0;         // all places kept
};

}  // namespace lv::tw
