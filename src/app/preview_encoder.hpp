#pragma once
// The preview frames as the browser takes them: WebP at quality 80, in standard Base64.
//
// Every preview task sends the same frames, so one encoder serves them all: a frame is encoded
// once and its text shared. How often frames are asked for is the preview tasks' pace.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "nvhw/cameras/stream_cache.hpp"

namespace app {

// The frame as WebP at quality 80; throws lv::ImageEncodingError when it cannot be encoded.
std::vector<unsigned char> encode_preview_webp(const cv::Mat& frame);

// The frame as WebP at quality 80, in Base64 with its fill characters and no line breaks; null
// when it cannot be encoded.
std::shared_ptr<const std::string> encode_preview_frame(const cv::Mat& frame);

class PreviewEncoder {
  public:
    // The text of `frame`, encoded unless it is the frame asked for last; null when it does not
    // encode. Safe from any thread; a caller that finds an encoding under way waits for it.
    std::shared_ptr<const std::string> encode(const nvhw::cameras::Image& frame);

  private:
    std::mutex mutex_;
    // Held, so that no other frame can take its address while the text stands for it.
    nvhw::cameras::Image frame_;
    std::shared_ptr<const std::string> text_;
};

}  // namespace app
