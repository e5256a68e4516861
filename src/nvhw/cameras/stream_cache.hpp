#pragma once

#include <memory>
#include <mutex>
#include <opencv2/core/mat.hpp>

namespace nvhw::cameras {

// A frame shared between its producer and its readers; nobody changes it once stored.
using Image = std::shared_ptr<const cv::Mat>;

// The latest frame of a camera stream, for threads that read it at their own pace. Reads
// hand out the stored frame itself; the lock is held only to read or replace it.
class StreamCache {
  public:
    // The current frame, or null.
    Image operator()() const;
    // Stores the frame, or null for none. A frame without pixels is refused with
    // std::invalid_argument and the cache keeps what it held.
    void set(Image image);
    void clear();

  private:
    mutable std::mutex mutex_;
    Image image_;
};

}  // namespace nvhw::cameras
