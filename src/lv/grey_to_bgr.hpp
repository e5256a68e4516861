#pragma once

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

namespace lv {

// The 8-bit grey image as three-channel BGR, each pixel's value in all three channels: what
// cv::cvtColor with COLOR_GRAY2BGR gives, on the calling thread alone: cv::cvtColor hands a
// preview of 400 x 300 to OpenCV's threads, whose dispatch costs more than the conversion.
cv::Mat grey_to_bgr(const cv::Mat& grey);

// The same for the given rows only, into `bgr`, a CV_8UC3 image of the grey one's size: how
// bands of a large image are converted on several threads.
void grey_rows_to_bgr(const cv::Mat& grey, cv::Mat& bgr, cv::Range rows);

}  // namespace lv
