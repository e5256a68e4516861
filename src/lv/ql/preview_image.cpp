#include "lv/ql/preview_image.hpp"

#include <algorithm>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

namespace lv::ql {
namespace {

const cv::Scalar CENTERED_COLOR(30, 200, 50);  // BGR green
const cv::Scalar RED(0, 0, 255);
constexpr double STONE_THRESHOLD = 90;
constexpr int STONE_DOT_RADIUS = 3;
constexpr double ARROW_HEAD_LENGTH = 10;  // pixels
constexpr double ARROW_STOP_SHORT = 0.7;  // cross sizes before the centre

// From the stone's dot towards the centre, stopping short of the crosshair, with a head of
// a fixed length (OpenCV takes the tip length as a fraction of the arrow).
void draw_arrow_to_center(cv::Mat& preview, cv::Point stone, const PreviewGeometry& geometry) {
    const cv::Point2d to_center = cv::Point2d(geometry.center - stone);
    const double distance = cv::norm(to_center);
    if (distance == 0) return;  // a stone on the centre pixel yet not centred: no allowed area
    const cv::Point2d unit = to_center / distance;
    const double stop_short = ARROW_STOP_SHORT * geometry.cross_size;
    const cv::Point end(static_cast<int>(geometry.center.x - stop_short * unit.x),
                        static_cast<int>(geometry.center.y - stop_short * unit.y));
    cv::arrowedLine(preview, stone, end, RED, 1, cv::LINE_AA, 0,
                    ARROW_HEAD_LENGTH / cv::norm(end - stone));
}

}  // namespace

PreviewGeometry preview_geometry(cv::Size preview_size, double crosshair_rel_size) {
    const int allowed_radius =
        static_cast<int>(std::min(preview_size.width, preview_size.height) * crosshair_rel_size);
    return {{preview_size.width / 2, preview_size.height / 2}, allowed_radius, allowed_radius / 4};
}

Preview get_preview_img(const cv::Mat& image, double scale, double crosshair_rel_size) {
    const cv::Size preview_size(static_cast<int>(image.cols * scale),
                                static_cast<int>(image.rows * scale));
    if (preview_size.width <= 0 || preview_size.height <= 0)
        throw std::invalid_argument("The preview of the image at this scale has no pixels");
    cv::Mat preview;
    cv::resize(image, preview, preview_size, 0, 0, cv::INTER_AREA);

    std::optional<Contour> contour = get_largest_cnt(preview, STONE_THRESHOLD);
    if (!contour) return {std::move(preview), false, std::nullopt};

    const PreviewGeometry geometry = preview_geometry(preview_size, crosshair_rel_size);
    const cv::Point2d stone = get_barycenter(*contour);
    const bool centered = cv::norm(stone - cv::Point2d(geometry.center)) < geometry.allowed_radius;

    cv::cvtColor(preview, preview, cv::COLOR_GRAY2BGR);
    const cv::Scalar color = centered ? CENTERED_COLOR : RED;
    cv::drawMarker(preview, geometry.center, color, cv::MARKER_CROSS, geometry.cross_size, 1);
    cv::circle(preview, geometry.center, geometry.allowed_radius, color, 1);
    if (!centered) {
        const cv::Point stone_dot(static_cast<int>(stone.x), static_cast<int>(stone.y));
        cv::circle(preview, stone_dot, STONE_DOT_RADIUS, RED, cv::FILLED);
        draw_arrow_to_center(preview, stone_dot, geometry);
    }
    return {std::move(preview), centered, std::move(contour)};
}

}  // namespace lv::ql
