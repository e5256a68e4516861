#include "lv/tw/roi_crop.hpp"

#include <fmt/format.h>

namespace lv::tw {
namespace {

// The whole part of `fraction` of `length` pixels; fractions are from 0 to 1.
int pixel_at(double fraction, int length) { return static_cast<int>(fraction * length); }

}  // namespace

cv::Mat crop_to_roi(const cv::Mat& frame, const TWROIParams& roi) {
    return frame(roi_rect(frame.size(), roi)).clone();
}

cv::Rect roi_rect(cv::Size frame_size, const TWROIParams& roi) {
    const cv::Range rows(pixel_at(roi.startY, frame_size.height),
                         pixel_at(roi.endY, frame_size.height));
    const cv::Range cols(pixel_at(roi.startX, frame_size.width),
                         pixel_at(roi.endX, frame_size.width));
    if (rows.size() <= 0 || cols.size() <= 0) {
        throw EmptyCropError(fmt::format(
            "The region of interest (x {} to {}, y {} to {}) keeps no pixel of a frame of {} "
            "rows and {} columns",
            roi.startX, roi.endX, roi.startY, roi.endY, frame_size.height, frame_size.width));
    }
    return {cols.start, rows.start, cols.size(), rows.size()};
}

}  // namespace lv::tw
