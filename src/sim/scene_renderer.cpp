#include "sim/scene_renderer.hpp"

#include <cmath>
#include <numbers>
#include <opencv2/imgproc.hpp>
#include <vector>

namespace sim {
namespace {

constexpr int SUBPIXEL_BITS = 4;
constexpr double TABLE_SIZE = 0.55;  // table radius relative to the girdle radius
constexpr int STAR_FACETS = 8;
constexpr int GIRDLE_CORNERS = 180;
constexpr double STAR_FACET_SHADE = 0.85;

struct Frame {
    cv::Point2d center;
    double scale_x, scale_y;  // frame pixels per full-sensor pixel

    // The point at the angle and distance from the stone centre (full-sensor pixels), in
    // frame coordinates with subpixel bits.
    cv::Point at(double angle, double distance) const {
        const double x = (center.x + distance * std::cos(angle)) * scale_x;
        const double y = (center.y + distance * std::sin(angle)) * scale_y;
        return {cvRound(x * (1 << SUBPIXEL_BITS)), cvRound(y * (1 << SUBPIXEL_BITS))};
    }

    // With a wobble, each corner's distance changes by up to that fraction of it, in a few
    // slow waves around the outline.
    std::vector<cv::Point> polygon(int corners, double distance, double rotation,
                                   double wobble = 0) const {
        std::vector<cv::Point> points;
        for (int i = 0; i < corners; ++i) {
            const double angle = rotation + 2 * std::numbers::pi * i / corners;
            const double waves = 0.6 * std::sin(3 * angle + 0.5) + 0.4 * std::sin(7 * angle + 1.9);
            points.push_back(at(angle, distance * (1 + wobble * waves)));
        }
        return points;
    }
};

// Grey level = saturated (stone_gain * stone level + table_gain * table coverage), through a
// table of every level pair: one look-up per pixel.
std::shared_ptr<const cv::Mat> expose(const cv::Mat& layers, double stone_gain, double table_gain) {
    std::vector<uchar> levels(256 * 256);
    for (int coverage = 0; coverage < 256; ++coverage) {
        for (int level = 0; level < 256; ++level)
            levels[coverage << 8 | level] =
                cv::saturate_cast<uchar>(stone_gain * level + table_gain * coverage);
    }
    auto frame = std::make_shared<cv::Mat>(layers.size(), CV_8UC1);
    for (int row = 0; row < layers.rows; ++row) {
        const uchar* pair = layers.ptr<uchar>(row);
        uchar* grey = frame->ptr<uchar>(row);
        for (int column = 0; column < layers.cols; ++column, pair += 2)
            grey[column] = levels[pair[1] << 8 | pair[0]];
    }
    return frame;
}

// Two passes of a box filter approximate a Gaussian of that sigma; returns an odd width.
int box_width(double sigma) {
    const int width = static_cast<int>(std::lround(std::sqrt(6.0 * sigma * sigma + 1.0)));
    return width | 1;
}

}  // namespace

double SensorReadout::gain(double reference_exposure) const {
    const double summed = (sum_x ? binning_x : 1) * (sum_y ? binning_y : 1);
    return exposure_time / reference_exposure * summed;
}

const cv::Mat& SceneRenderer::layers(const LayoutKey& key) {
    if (layout_key_ == key) return layout_;
    layout_.create(key.size, CV_8UC2);
    layout_.setTo(cv::Scalar(key.background_level, 0));
    if (key.stone_present) {
        const Frame frame{key.center, 1.0 / key.binning_x, 1.0 / key.binning_y};
        const double table_rotation = std::numbers::pi / STAR_FACETS;
        cv::fillPoly(layout_, std::vector{frame.polygon(GIRDLE_CORNERS, key.radius, 0.0)},
                     cv::Scalar(key.facet_level, 0), cv::LINE_AA, SUBPIXEL_BITS);
        // Star facets, a little darker: from each table corner out to the girdle.
        std::vector<std::vector<cv::Point>> stars;
        for (int i = 0; i < STAR_FACETS; ++i) {
            const double corner = table_rotation + 2 * std::numbers::pi * i / STAR_FACETS;
            const double half = std::numbers::pi / STAR_FACETS;
            stars.push_back({frame.at(corner, key.radius * TABLE_SIZE),
                             frame.at(corner - half, key.radius),
                             frame.at(corner + half, key.radius)});
        }
        cv::fillPoly(layout_, stars, cv::Scalar(key.facet_level * STAR_FACET_SHADE, 0), cv::LINE_AA,
                     SUBPIXEL_BITS);
        cv::fillPoly(layout_,
                     std::vector{frame.polygon(key.table_corners, key.radius * TABLE_SIZE,
                                               table_rotation, key.table_wobble)},
                     cv::Scalar(0, 255), cv::LINE_AA, SUBPIXEL_BITS);
    }
    layout_key_ = key;
    return layout_;
}

const cv::Mat& SceneRenderer::blurred_layers(const BlurKey& key) {
    if (blur_key_ == key) return blurred_;
    const cv::Mat& sharp = layers(key.layout);
    if (key.kernel == cv::Size(1, 1)) {
        blurred_ = sharp;
    } else {
        // Into pixels of its own: blurred_ may share the drawing's, which must stay sharp.
        cv::Mat blurred;
        cv::blur(sharp, blurred, key.kernel, cv::Point(-1, -1), cv::BORDER_REPLICATE);
        cv::blur(blurred, blurred, key.kernel, cv::Point(-1, -1), cv::BORDER_REPLICATE);
        blurred_ = blurred;
    }
    blur_key_ = key;
    return blurred_;
}

std::shared_ptr<const cv::Mat> SceneRenderer::render(const StoneScene& scene,
                                                     const SensorReadout& readout) {
    const LayoutKey layout{readout.frame_size(), readout.binning_x,  readout.binning_y,
                           scene.stone_present,  scene.center,       scene.radius,
                           scene.table_corners,  scene.table_wobble, scene.background_level,
                           scene.facet_level};
    const double sigma = scene.blur_sigma();
    const BlurKey blur{
        layout, {box_width(sigma / readout.binning_x), box_width(sigma / readout.binning_y)}};
    const FrameKey key{blur, readout.gain(scene.reference_exposure), scene.table_level()};
    if (frame_key_ == key) return frame_;

    frame_ = expose(blurred_layers(blur), key.gain, key.gain * key.table_level / 255.0);
    frame_key_ = key;
    return frame_;
}

}  // namespace sim
