#include "lv/tw/roi_crop.hpp"

#include <fmt/format.h>

namespace lv::tw {
namespace {

// The whole part of `fraction` of `length` pixels; fractions are from 0 to 1.
int pixel_at(double fraction, int length) { return static_cast<int>(fraction * length); }

}  // namespace

cv::Mat crop_to_roi(const cv::Mat& frame, const TWROIParams& roi) {
    const cv::Range rows(pixel_at(roi.startY, frame.rows), pixel_at(roi.endY, frame.rows));
    const cv::Range cols(pixel_at(roi.startX, frame.cols), pixel_at(roi.endX, frame.cols));
    if (rows.size() <= 0 || cols.size() <= 0) {
        throw EmptyCropError(fmt::format(
            "The region of interest (x {} to {}, y {} to {}) keeps no pixel of a frame of {} "
            "rows and {} columns",
            roi.startX, roi.endX, roi.startY, roi.endY, frame.rows, frame.cols));
    }
    return frame(rows, cols).clone();
}

}  // namespace lv::tw
