#pragma once

// Synthetic camera frames and contours for the Quellmark preview tests.

#include <memory>
#include <opencv2/core.hpp>

#include "gx/raw_image.hpp"
#include "lv/contours.hpp"
#include "sim/camera_simulator.hpp"

namespace lv::ql::testing {

// The simulator that is this test binary's camera SDK.
inline sim::CameraSimulator& simulator() { return *sim::install_camera_simulator(); }

inline constexpr int BACKGROUND = 20;
inline constexpr int STONE = 200;
inline const cv::Size FRAME_1600(1600, 1200);  // gives a 400 x 300 preview

inline cv::Mat blank(cv::Size size = FRAME_1600, int level = BACKGROUND) {
    return cv::Mat(size, CV_8UC1, cv::Scalar(level));
}

// A frame with a bright block whose quarter-size preview covers exactly the preview
// pixels from `first` to `last`, both included.
inline cv::Mat frame_with_preview_block(cv::Point first, cv::Point last,
                                        cv::Size size = FRAME_1600) {
    cv::Mat frame = blank(size);
    frame(cv::Rect(first * 4, (last + cv::Point(1, 1)) * 4)).setTo(STONE);
    return frame;
}

// The corners of an upright rectangle, as a contour.
inline Contour rectangle(cv::Point first, cv::Point last) {
    return {first, {first.x, last.y}, last, {last.x, first.y}};
}

inline gx::RawImage raw(const cv::Mat& frame, gx::FrameStatus status = gx::FrameStatus::SUCCESS) {
    return gx::RawImage(0, status,
                        frame.empty() ? nullptr : std::make_shared<const cv::Mat>(frame));
}

}  // namespace lv::ql::testing
