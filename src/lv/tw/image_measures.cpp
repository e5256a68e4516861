/*
 * Measures grey frames: the summed brightness inside a contour, and sharpness as the variance of
 * the Laplacian or as the gradient across an outline. The gradient measure finds the largest
 * blob's outline and its centre, then averages the radial Sobel derivative over the outline's
 * radius minima and over all its points. Its divisor comes from a small cache of kernel norms, the
 * one state kept between calls, which a mutex guards.
 */
#include "lv/tw/image_measures.hpp"

#include <climits>
#include <cmath>
#include <limits>
#include <list>
#include <mutex>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <utility>
#include <vector>

#include "lv/tw/signal.hpp"
#include "lv/tw/sobel_points.hpp"

namespace lv::tw {
namespace {

// The Laplacian sees only the frame it is given, not the image around a cropped one.
constexpr int OWN_BORDER = cv::BORDER_REFLECT_101 | cv::BORDER_ISOLATED;

// The kernel is the outer product of the two column vectors. Its negative entries mirror the
// positive ones, so only one sign is summed and doubled: size 3 has 1 + 2 + 1 = 4 on the positive
// side, giving 8.
double computed_sobel_kernel_norm(int ksize) {
    cv::Mat derivative;
    cv::Mat smoothing;
    cv::getDerivKernels(derivative, smoothing, 1, 0, ksize, false, CV_64F);
    const cv::Mat kernel = smoothing * derivative.t();
    double positive = 0;
    for (auto it = kernel.begin<double>(); it != kernel.end<double>(); ++it)
        if (*it > 0) positive += *it;
    return 2 * positive;
}

// The points of the outline nearest its centre, about `centre`.
Contour outline_minima(const Contour& outline, cv::Point2d centre) {
    const PolarContour polar = cnt_to_polar_coor(outline);
    std::vector<double> radii;
    std::vector<double> angles;
    // Sorting by angle makes neighbours in the list neighbours around the outline, which the
    // smoothing and the minima search rely on.
    for (const std::size_t i : argsort(polar.angles)) {
        radii.push_back(polar.radii[i]);
        angles.push_back(polar.angles[i]);
    }
    const RadiusMinima found = smoothed_radius_minima(radii);
    std::vector<double> minimum_radii;
    std::vector<double> minimum_angles;
    for (const std::size_t i : found.minima) {
        // The radius is the smoothed one but the angle is the point's own, so a returned point may
        // lie slightly off the outline.
        minimum_radii.push_back(found.smoothed[i]);
        minimum_angles.push_back(angles[i]);
    }
    return polar_to_cnt(minimum_radii, minimum_angles, centre);
}

// The mean of |radial gradient / norm| over the points of the image; NaN for none.
double mean_radial_gradient(const cv::Mat& img, const Contour& points, cv::Point2d centre,
                            int ksize) {
    if (points.empty()) return std::numeric_limits<double>::quiet_NaN();
    const double norm = sobel_kernel_norm(ksize);
    const std::vector<SobelDerivatives> derivatives = sobel_at(img, points, ksize);
    double sum = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        // The derivative is projected on the direction away from the centre. Offset (3, 4) has
        // length 5, so dx 10 and dy 20 give 10 * 0.6 + 20 * 0.8 = 22. The absolute value keeps
        // opposite signs from cancelling.
        const cv::Point2d offset = cv::Point2d(points[i]) - centre;
        const double length = std::hypot(offset.x, offset.y);
        const double radial =
            derivatives[i].dx * (offset.x / length) + derivatives[i].dy * (offset.y / length);
        sum += std::abs(radial / norm);
    }
    return sum / static_cast<double>(points.size());
}

}  // namespace

std::int64_t get_table_color(const cv::Mat& img, const Contour& contour) noexcept {
    try {
        if (img.empty() || img.type() != CV_8UC1 || contour.empty()) return -1;
        // Only the contour's box can hold pixels inside it.
        const cv::Rect box = cv::boundingRect(contour) & cv::Rect({}, img.size());
        // A contour wholly outside the frame is a valid sum of 0, not an error.
        if (box.empty()) return 0;
        cv::Mat mask = cv::Mat::zeros(box.size(), CV_8UC1);
        // The offset moves the contour into the mask's coordinates: with the box at (40, 30),
        // point (45, 33) is drawn at (5, 3).
        cv::drawContours(mask, std::vector<Contour>{contour}, 0, cv::Scalar(255), cv::FILLED,
                         cv::LINE_8, cv::noArray(), INT_MAX, -box.tl());
        cv::Mat inside;
        // 255 has all its bits set, so the AND keeps a grey value inside the contour and gives 0
        // elsewhere.
        cv::bitwise_and(img(box), mask, inside);
        return static_cast<std::int64_t>(cv::sum(inside)[0]);
    } catch (...) {
        return -1;
    }
}

double get_sharpness_laplacian(const cv::Mat& img) {
    // The Laplacian of 8-bit pixels is a whole number within 16 bits, and its sums are exact.
    cv::Mat laplacian;
    cv::Laplacian(img, laplacian, CV_16S, 1, 1, 0, OWN_BORDER);
    const auto count = static_cast<double>(laplacian.total());
    const double mean = cv::sum(laplacian)[0] / count;
    // The mean of the squares less the square of the mean: values -2 and 2 give 8 / 2 - 0 = 4.
    return cv::norm(laplacian, cv::NORM_L2SQR) / count - mean * mean;
}

double sobel_kernel_norm(int ksize) {
    static std::mutex mutex;
    static std::list<std::pair<int, double>> remembered;  // the latest first
    constexpr std::size_t REMEMBERED_SIZES = 3;
    const std::lock_guard lock(mutex);
    // A hit moves to the front; splice keeps the iterator valid for the return. After sizes 3, 5,
    // 7 and 3 again, asking for 9 drops 5.
    for (auto it = remembered.begin(); it != remembered.end(); ++it) {
        if (it->first == ksize) {
            remembered.splice(remembered.begin(), remembered, it);
            return it->second;
        }
    }
    const double norm = computed_sobel_kernel_norm(ksize);
    remembered.emplace_front(ksize, norm);
    if (remembered.size() > REMEMBERED_SIZES) remembered.pop_back();
    return norm;
}

GradientSharpness get_sharpness_gradient(const cv::Mat& img, double thr, int ksize) {
    const std::optional<Contour> outline = get_largest_cnt(img, thr);
    if (!outline) throw std::invalid_argument("The frame shows no blob above the threshold");
    const cv::Point2d centre = get_barycenter(*outline);

    return {mean_radial_gradient(img, outline_minima(*outline, centre), centre, ksize),
            mean_radial_gradient(img, *outline, centre, ksize)};
}

}  // namespace lv::tw
