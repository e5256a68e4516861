#include "lv/tw/tw_preview_proc.hpp"

#include <algorithm>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "nvhw/cameras/daheng.hpp"

namespace lv::tw {
namespace {

int scaled(int length, double scale) { return std::max(1, static_cast<int>(length * scale)); }

}  // namespace

cv::Mat upright(const cv::Mat& frame) {
    cv::Mat rotated;
    cv::rotate(frame, rotated, cv::ROTATE_90_COUNTERCLOCKWISE);
    return rotated;
}

void tw_preview_proc(const gx::RawImage& raw, double scale,
                     const std::shared_ptr<nvhw::cameras::StreamCache>& cache) {
    const nvhw::cameras::Image frame = nvhw::cameras::update_stream_image(raw);
    if (!frame) return;
    const cv::Mat rotated = upright(*frame);
    auto preview = std::make_shared<cv::Mat>();
    cv::resize(rotated, *preview, {scaled(rotated.cols, scale), scaled(rotated.rows, scale)}, 0, 0,
               cv::INTER_AREA);
    cache->set(std::move(preview));
}

}  // namespace lv::tw
