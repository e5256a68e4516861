#pragma once

#include <cstdint>
#include <memory>
#include <opencv2/core/mat.hpp>

namespace gx {

enum class FrameStatus {
    SUCCESS = 0,
    INCOMPLETE = -1,  // part of the frame was lost in transfer
};

// One frame as the camera delivered it. The pixels are shared with whoever else holds
// this frame and must be treated as read-only.
class RawImage {
  public:
    RawImage(std::uint64_t frame_id, FrameStatus status, std::shared_ptr<const cv::Mat> pixels)
        : frame_id_(frame_id), status_(status), pixels_(std::move(pixels)) {}

    FrameStatus get_status() const { return status_; }
    // 8-bit single-channel, rows by columns; null when the frame carries no pixels.
    const std::shared_ptr<const cv::Mat>& get_pixel_array() const { return pixels_; }
    // Counts the frames since acquisition started, from 0; dropped frames leave gaps.
    std::uint64_t get_frame_id() const { return frame_id_; }

  private:
    std::uint64_t frame_id_;
    FrameStatus status_;
    std::shared_ptr<const cv::Mat> pixels_;
};

}  // namespace gx
