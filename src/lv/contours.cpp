#include "lv/contours.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <opencv2/imgproc.hpp>

#include "lv/blob_mask.hpp"

namespace lv {
namespace {

void require_grey(const cv::Mat& image) {
    if (image.empty() || image.type() != CV_8UC1)
        throw std::invalid_argument("The image must be a non-empty 8-bit single-channel array");
}

void require_points(const Contour& contour, std::size_t count) {
    if (contour.size() < count) throw std::invalid_argument("The contour has too few points");
}

}  // namespace

std::optional<Contour> get_largest_cnt(const cv::Mat& image, double thr) {
    require_grey(image);
    const std::optional<BlobMask> blobs = bright_blob_mask(image, thr);
    if (!blobs) return std::nullopt;
    std::vector<Contour> contours;
    cv::findContours(blobs->mask, contours, cv::RETR_TREE, cv::CHAIN_APPROX_SIMPLE, blobs->offset);
    if (contours.empty()) return std::nullopt;
    // The first of equal areas, as OpenCV lists the contours.
    const auto largest =
        std::ranges::max_element(contours, {}, [](const Contour& c) { return cv::contourArea(c); });
    return std::move(*largest);
}

cv::Mat crop_to_largest_cnt(const cv::Mat& image, double thr, double fundge,
                            const std::optional<Contour>& contour) {
    if (!(fundge > 0)) throw std::invalid_argument("The crop factor must be positive");
    const std::optional<Contour> stone = contour ? contour : get_largest_cnt(image, thr);
    if (!stone) return image;

    const cv::Rect box = cv::boundingRect(*stone);
    const double center_x = box.x + box.width / 2.0;
    const double center_y = box.y + box.height / 2.0;
    const int left = std::max(0, static_cast<int>(center_x - fundge * box.width / 2));
    const int top = std::max(0, static_cast<int>(center_y - fundge * box.height / 2));
    const int width = std::min(image.cols - left, static_cast<int>(fundge * box.width));
    const int height = std::min(image.rows - top, static_cast<int>(fundge * box.height));
    // The intersection only matters for a contour from outside this image: it is empty then.
    return image(cv::Rect(left, top, std::max(0, width), std::max(0, height)) &
                 cv::Rect({}, image.size()));
}

double get_avg_table_color(const cv::Mat& image, const std::optional<Contour>& contour,
                           int radius) {
    if (radius <= 0) throw std::invalid_argument("The disc radius must be positive");
    if (!contour) return 0;
    const cv::Point2d barycenter = get_barycenter(*contour);
    const cv::Point center(static_cast<int>(barycenter.x), static_cast<int>(barycenter.y));
    cv::Mat disc = cv::Mat::zeros(image.size(), image.type());
    cv::circle(disc, center, radius, cv::Scalar::all(1), cv::FILLED);
    return cv::sum(image.mul(disc))[0] / (std::numbers::pi * (radius * radius));
}

cv::Point2d get_barycenter(const Contour& contour) {
    const cv::Moments moments = cv::moments(contour);
    if (moments.m00 == 0) throw ZeroAreaContourError();
    return {moments.m10 / moments.m00, moments.m01 / moments.m00};
}

PolarContour cnt_to_polar_coor(const Contour& contour) {
    const cv::Point2d center = get_barycenter(contour);
    PolarContour polar;
    polar.radii.reserve(contour.size());
    polar.angles.reserve(contour.size());
    for (const cv::Point& point : contour) {
        const cv::Point2d offset = cv::Point2d(point) - center;
        polar.radii.push_back(std::hypot(offset.x, offset.y));
        polar.angles.push_back(std::atan2(offset.y, offset.x));
    }
    return polar;
}

Contour polar_to_cnt(const std::vector<double>& radii, const std::vector<double>& angles,
                     cv::Point2d centre) {
    if (radii.size() != angles.size())
        throw std::invalid_argument("Radii and angles differ in number");
    Contour contour;
    contour.reserve(radii.size());
    for (std::size_t i = 0; i < radii.size(); ++i)
        contour.emplace_back(static_cast<int>(centre.x + radii[i] * std::cos(angles[i])),
                             static_cast<int>(centre.y + radii[i] * std::sin(angles[i])));
    return contour;
}

double get_orientation_pca(const Contour& contour) {
    require_points(contour, 2);
    cv::Point2d mean;
    for (const cv::Point& point : contour) mean += cv::Point2d(point);
    mean /= static_cast<double>(contour.size());

    cv::Matx22d covariance = cv::Matx22d::zeros();
    for (const cv::Point& point : contour) {
        const cv::Vec2d offset(point.x - mean.x, point.y - mean.y);
        covariance += offset * offset.t();
    }
    covariance *= 1.0 / static_cast<double>(contour.size() - 1);

    cv::Vec2d eigenvalues;     // descending
    cv::Matx22d eigenvectors;  // one per row
    cv::eigen(covariance, eigenvalues, eigenvectors);
    // Equal eigenvalues: every direction is an axis; the x axis is the first of them.
    if (eigenvalues[0] == eigenvalues[1]) return 0.0;

    // An eigenvector's sign is arbitrary: fold its direction onto the axis it spans.
    constexpr double half_turn = std::numbers::pi;
    double angle = std::atan2(eigenvectors(0, 1), eigenvectors(0, 0));
    if (angle > half_turn / 2) angle -= half_turn;
    if (angle < -half_turn / 2) angle += half_turn;
    return angle;
}

bool cnt_touches_border(const Contour& contour, cv::Size image_size, int margin) {
    require_points(contour, 1);
    const cv::Rect box = cv::boundingRect(contour);
    const int max_x = box.x + box.width - 1;
    const int max_y = box.y + box.height - 1;
    return box.x <= margin || box.y <= margin || max_x >= image_size.width - 1 - margin ||
           max_y >= image_size.height - 1 - margin;
}

}  // namespace lv
