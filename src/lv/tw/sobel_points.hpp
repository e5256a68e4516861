#pragma once
// OpenCV's Sobel derivatives of an 8-bit grey image at chosen points only: what cv::Sobel with
// signed 16-bit output (values beyond its range saturated) and mirrored borders
// (BORDER_REFLECT_101, the image taken on its own) gives there, without filtering every pixel.

#include <cstdint>
#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>
#include <vector>

namespace lv::tw {

struct SobelDerivatives {
    std::int16_t dx;
    std::int16_t dy;
};

// The first x and y derivatives of size ksize at each point; std::out_of_range for a point off
// the image.
std::vector<SobelDerivatives> sobel_at(const cv::Mat& image, const std::vector<cv::Point>& points,
                                       int ksize);

}  // namespace lv::tw
