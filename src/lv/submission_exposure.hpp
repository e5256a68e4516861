#pragma once
// The exposure correction of an action's capture: a table slightly too dark is brought
// towards a mean brightness of 140 by one more exposure and one more capture.

#include <functional>
#include <opencv2/core/mat.hpp>
#include <optional>

#include "nvhw/cameras/daheng_camera.hpp"
#include "nvhw/logger.hpp"

namespace lv {

// The factor the exposure is to be multiplied by for a captured table of mean brightness
// `table_color`: 140 / table_color for a mean above 100 and below 130; none otherwise,
// including 0 (no stone found), so that one correction never exceeds a factor of 1.4.
std::optional<double> table_exposure_factor(double table_color);

// With the camera at the action's exposure and `image` its first capture, whose table has
// the mean brightness `table_color`: logs that mean on `log` and, when table_exposure_factor
// asks for it, scales the camera's ExposureTime, logs the exposure read back and returns a
// second image from `capture_again` (taken the way the first was). Otherwise returns
// `image`. Camera failures reach the caller.
cv::Mat correct_submission_exposure(nvhw::cameras::DahengCamera& camera, cv::Mat image,
                                    double table_color,
                                    const std::function<cv::Mat()>& capture_again,
                                    const nvhw::LoggerBase& log);

}  // namespace lv
