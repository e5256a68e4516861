#pragma once
// PNG and WebP encoding of 8-bit images (grey, BGR or BGRA) on libpng and libwebp directly:
// the same bytes as OpenCV's encoders with the same settings, without OpenCV's image-codec
// module and its long chain of format libraries (loading them took most of the start-up).

#include <opencv2/core/mat.hpp>
#include <stdexcept>
#include <vector>

namespace lv {

class ImageEncodingError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// PNG at zlib `level` (0-9) with the default strategy and libpng's adaptive filters.
// Throws ImageEncodingError for an image that is not 8-bit with 1, 3 or 4 channels.
std::vector<unsigned char> encode_png(const cv::Mat& image, int level);

// Lossy WebP at `quality` (0-100); a grey image is encoded as colour. `effort` (0-6) trades
// time for size; at 4, libwebp's default, the bytes are OpenCV's. Throws ImageEncodingError
// as above.
std::vector<unsigned char> encode_webp(const cv::Mat& image, float quality, int effort = 4);

}  // namespace lv
