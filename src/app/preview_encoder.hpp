#pragma once
// The preview frames as the browser takes them: WebP at quality 80, in standard Base64.
//
// Every preview task sends the same frames, so one encoder serves them all: a frame is encoded
// once and its text shared. A newer frame is encoded only once the shared text is a refresh
// interval old, so encoding runs at most once per interval however many tasks ask.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "nvhw/cameras/stream_cache.hpp"

namespace app {

// The frame as WebP at quality 80, in Base64 with its fill characters and no line breaks; null
// when it cannot be encoded.
std::shared_ptr<const std::string> encode_preview_frame(const cv::Mat& frame);

class PreviewEncoder {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    explicit PreviewEncoder(std::chrono::steady_clock::duration refresh_interval,
                            Clock clock = std::chrono::steady_clock::now);

    // The text of `frame`, or of the frame encoded before it while that text is younger than
    // the refresh interval; null when the frame does not encode. Safe from any thread; a caller
    // that finds an encoding under way waits for it.
    std::shared_ptr<const std::string> encode(const nvhw::cameras::Image& frame);

  private:
    const std::chrono::steady_clock::duration refresh_interval_;
    const Clock clock_;
    std::mutex mutex_;
    // Held, so that no other frame can take its address while the text stands for it.
    nvhw::cameras::Image frame_;
    std::shared_ptr<const std::string> text_;
    std::chrono::steady_clock::time_point encoded_at_;
};

}  // namespace app
