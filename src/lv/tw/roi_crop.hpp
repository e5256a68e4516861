#pragma once
// Cropping a rotated frame to the region of interest of the Tarnwick unit's captures and scans.

#include <opencv2/core/mat.hpp>
#include <stdexcept>

#include "lv/tw/tw_params.hpp"

namespace lv::tw {

// A region of interest too small for the frame it is applied to.
class EmptyCropError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The rows from trunc(startY x H) up to (not including) trunc(endY x H) and the columns from
// trunc(startX x W) up to trunc(endX x W) of `frame` (H rows, W columns), as an image of its
// own, contiguous in memory. Throws EmptyCropError when that keeps no pixel.
cv::Mat crop_to_roi(const cv::Mat& frame, const TWROIParams& roi);

// The part of a frame of that size that crop_to_roi keeps; throws EmptyCropError as it does.
cv::Rect roi_rect(cv::Size frame_size, const TWROIParams& roi);

}  // namespace lv::tw
