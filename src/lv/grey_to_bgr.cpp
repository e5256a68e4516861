#include "lv/grey_to_bgr.hpp"

#include <algorithm>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

namespace lv {
namespace {

// cv::cvtColor hands an image of some 1.5 x 2^16 pixels or more to OpenCV's threads; one of
// 2^16 it converts on the calling thread, with the vector code it picks for the processor.
constexpr int CHUNK_PIXELS = 1 << 16;

}  // namespace

cv::Mat grey_to_bgr(const cv::Mat& grey) {
    cv::Mat bgr(grey.size(), CV_8UC3);
    grey_rows_to_bgr(grey, bgr, cv::Range(0, grey.rows));
    return bgr;
}

void grey_rows_to_bgr(const cv::Mat& grey, cv::Mat& bgr, cv::Range rows) {
    if (grey.type() != CV_8UC1)
        throw std::invalid_argument("The image must be an 8-bit single-channel array");
    if (bgr.type() != CV_8UC3 || bgr.size() != grey.size())
        throw std::invalid_argument("The BGR image must be 8-bit, three-channel, of the same size");
    const int chunk_rows = std::max(1, CHUNK_PIXELS / std::max(1, grey.cols));
    for (int first = rows.start; first < rows.end; first += chunk_rows) {
        const cv::Range chunk(first, std::min(rows.end, first + chunk_rows));
        cv::Mat target = bgr.rowRange(chunk);  // same size and type: written in place
        cv::cvtColor(grey.rowRange(chunk), target, cv::COLOR_GRAY2BGR);
    }
}

}  // namespace lv
