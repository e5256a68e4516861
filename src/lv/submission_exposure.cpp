#include "lv/submission_exposure.hpp"

namespace lv {
namespace {

constexpr double TARGET_TABLE_COLOR = 140;
constexpr double MAX_TABLE_COLOR = 130;  // brighter tables are left alone
constexpr double MAX_FACTOR = 1.4;       // so darker ones too, from 100 down

}  // namespace

std::optional<double> table_exposure_factor(double table_color) {
    if (table_color >= MAX_TABLE_COLOR) return std::nullopt;
    const double factor = TARGET_TABLE_COLOR / table_color;  // infinite for 0, no stone
    return factor < MAX_FACTOR ? std::optional(factor) : std::nullopt;
}

cv::Mat correct_submission_exposure(nvhw::cameras::DahengCamera& camera, cv::Mat image,
                                    double table_color,
                                    const std::function<cv::Mat()>& capture_again,
                                    const nvhw::LoggerBase& log) {
    log.info("Captured image average table color: {:.2f}.", table_color);
    const std::optional<double> factor = table_exposure_factor(table_color);
    if (!factor) return image;

    gx::Feature exposure_time = camera.feature("ExposureTime");
    exposure_time.set(exposure_time.get<double>() * *factor);
    log.info("Adjusted exposure time by a factor of {:.2f} to {}.", *factor,
             exposure_time.get<double>());
    return capture_again();
}

}  // namespace lv
