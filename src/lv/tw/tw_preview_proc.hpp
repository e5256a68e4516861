#pragma once
// The preview of the Tarnwick camera: each streamed frame turned upright and made small.

#include <memory>
#include <opencv2/core/mat.hpp>

#include "gx/raw_image.hpp"
#include "nvhw/cameras/stream_cache.hpp"

namespace lv::tw {

inline constexpr double PREVIEW_SCALE = 0.125;

// The camera's frame as the instrument shows it: a quarter turn counter-clockwise (the last
// column becomes the first row), as a new image.
cv::Mat upright(const cv::Mat& frame);

// The stream callback, on the camera's acquisition thread: the frame upright, resized with
// area interpolation to the whole part of `scale` times each side (at least one pixel),
// stored in the cache. The grey image carries no annotations. An incomplete frame or one
// without pixels changes nothing.
void tw_preview_proc(const gx::RawImage& raw, double scale,
                     const std::shared_ptr<nvhw::cameras::StreamCache>& cache);

}  // namespace lv::tw
