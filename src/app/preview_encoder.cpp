#include "app/preview_encoder.hpp"

#include <vector>

#include "lv/image_encoding.hpp"
#include "sio/base64.hpp"

namespace app {

std::vector<unsigned char> encode_preview_webp(const cv::Mat& frame) {
    // Effort 2 encodes a preview in a third of the default's time, for 2% more bytes.
    return lv::encode_webp(frame, 80, 2);
}

std::shared_ptr<const std::string> encode_preview_frame(const cv::Mat& frame) {
    std::vector<unsigned char> webp;
    try {
        webp = encode_preview_webp(frame);
    } catch (const lv::ImageEncodingError&) {
        return nullptr;
    }
    return std::make_shared<const std::string>(
        sio::base64_encode({reinterpret_cast<const char*>(webp.data()), webp.size()}));
}

std::shared_ptr<const std::string> PreviewEncoder::encode(const nvhw::cameras::Image& frame) {
    const std::lock_guard lock(mutex_);
    if (frame != frame_) {
        frame_ = frame;
        text_ = encode_preview_frame(*frame);
    }
    return text_;
}

}  // namespace app
