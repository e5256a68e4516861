#include "lv/ql/preview_image.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

#include "lv/grey_to_bgr.hpp"

namespace lv::ql {
namespace {

const cv::Scalar CENTERED_COLOR(30, 200, 50);  // BGR green
const cv::Scalar RED(0, 0, 255);
constexpr double STONE_THRESHOLD = 90;
constexpr int STONE_DOT_RADIUS = 3;
constexpr double ARROW_HEAD_LENGTH = 10;  // pixels
constexpr double ARROW_STOP_SHORT = 0.7;  // cross sizes before the centre
// Pixels of a band of rows worth converting on a thread of its own: a preview of 400 x 300 is
// one band, converted on the calling thread after the search, without a dispatch to wait for.
constexpr double BAND_PIXELS = 1 << 18;

struct StoneInColour {
    std::optional<Contour> contour;
    cv::Mat bgr;  // the preview in colour when there is a stone
};

// The stone in the grey preview and, when there is one, the preview in BGR. A preview of
// several bands is converted on OpenCV's threads while the search runs, before it is known
// whether a stone is there: the conversion writes three bytes a pixel and takes as long as
// the search. With one thread the search runs first and the conversion only for a stone.
StoneInColour find_stone(const cv::Mat& preview) {
    const int bands = std::clamp(static_cast<int>(preview.total() / BAND_PIXELS), 1, preview.rows);
    if (bands == 1 || preview.type() != CV_8UC1) {
        StoneInColour found{get_largest_cnt(preview, STONE_THRESHOLD), cv::Mat()};
        if (found.contour) found.bgr = grey_to_bgr(preview);
        return found;
    }
    StoneInColour found{std::nullopt, cv::Mat(preview.size(), CV_8UC3)};
    std::atomic<bool> no_stone{false};
    std::exception_ptr failure;
    const auto task = [&](int index) {
        if (index > 0) {
            if (no_stone) return;
            grey_rows_to_bgr(
                preview, found.bgr,
                cv::Range(preview.rows * (index - 1) / bands, preview.rows * index / bands));
            return;
        }
        try {
            found.contour = get_largest_cnt(preview, STONE_THRESHOLD);
        } catch (...) {
            failure = std::current_exception();
        }
        no_stone = !found.contour;
    };
    // Task 0 the search, the others a band each.
    cv::parallel_for_(
        cv::Range(0, bands + 1),
        [&](const cv::Range& tasks) {
            for (int index = tasks.start; index < tasks.end; ++index) task(index);
        },
        bands + 1);
    if (failure) std::rethrow_exception(failure);
    if (!found.contour) found.bgr.release();
    return found;
}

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

    StoneInColour found = find_stone(preview);
    if (!found.contour) return {std::move(preview), false, std::nullopt};
    std::optional<Contour> contour = std::move(found.contour);

    const PreviewGeometry geometry = preview_geometry(preview_size, crosshair_rel_size);
    const cv::Point2d stone = get_barycenter(*contour);
    const bool centered = cv::norm(stone - cv::Point2d(geometry.center)) < geometry.allowed_radius;

    preview = std::move(found.bgr);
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
