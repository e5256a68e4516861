#pragma once
// The mask the stone search looks for blobs in: the bright pixels of a grey frame, cleared of
// specks and pinholes by an opening and a closing with OpenCV's 9 x 9 ellipse. Computed on
// packed bits, some five times faster than OpenCV's grey morphology, and equal to it: a
// minimum is non-zero exactly where all its values are, a maximum where any is.

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>
#include <optional>

namespace lv {

struct BlobMask {
    cv::Mat mask;      // 0 and 255
    cv::Point offset;  // where mask's first pixel lies in the image
};

// The pixels of an 8-bit single-channel image that cv::threshold (THRESH_TOZERO at thr)
// followed by cv::morphologyEx's opening and then closing with the 9 x 9 ellipse leave
// non-zero; beyond the image an erosion sees foreground and a dilation background, as
// OpenCV's default borders have it. The mask covers the box of the bright pixels grown by
// twice the ellipse's reach (clipped to the image), beyond which nothing is foreground.
// None when no pixel is brighter than thr.
std::optional<BlobMask> bright_blob_mask(const cv::Mat& image, double thr);

}  // namespace lv
