#pragma once

// Stateless measures of the stone in a grey camera frame, shared by both instrument
// families: the stone is the largest bright blob, and its outline is a contour as
// OpenCV's contour search gives it. Angles are in radians; distances in pixels of the
// image the contour was found in.

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>
#include <optional>
#include <stdexcept>
#include <vector>

namespace lv {

// Integer points, x the column and y the row.
using Contour = std::vector<cv::Point>;

// A contour that encloses no area has no centre.
class ZeroAreaContourError : public std::domain_error {
  public:
    ZeroAreaContourError()
        : std::domain_error("The contour encloses no area, so it has no centre") {}
};

// The outline of largest area among the blobs brighter than `thr` (inner outlines
// included), after an opening and a closing with a 9 x 9 ellipse that remove specks and
// fill pinholes; of equal areas the first OpenCV finds. None when nothing is left.
// The image must be 8-bit single-channel (std::invalid_argument otherwise).
std::optional<Contour> get_largest_cnt(const cv::Mat& image, double thr = 90);

// The part of the image around the stone: its bounding box enlarged `fundge` times about
// the box centre and clipped to the image. A box clipped at the left or top edge is not
// shifted back: it starts at 0 and keeps its enlarged size as far as the image reaches.
// The stone is `contour` when given, otherwise the largest blob above `thr`; with no
// stone the whole image. The result shares the image's pixels.
cv::Mat crop_to_largest_cnt(const cv::Mat& image, double thr = 90, double fundge = 2.2,
                            const std::optional<Contour>& contour = std::nullopt);

// The image's brightness summed over a disc about the contour's centre, divided by the
// area of the ideal disc (pi r^2): the table's mean brightness, lower where the disc is
// clipped by the border. 0 without a contour.
double get_avg_table_color(const cv::Mat& image, const std::optional<Contour>& contour,
                           int radius = 50);

// The centroid of the area the contour encloses; ZeroAreaContourError when there is none.
cv::Point2d get_barycenter(const Contour& contour);

// Every point of a contour about its centre, in the contour's order.
struct PolarContour {
    std::vector<double> radii;
    std::vector<double> angles;  // in (-pi, pi]
};
PolarContour cnt_to_polar_coor(const Contour& contour);

// The points centre + r (cos a, sin a), each coordinate truncated towards zero.
Contour polar_to_cnt(const std::vector<double>& radii, const std::vector<double>& angles,
                     cv::Point2d centre);

// The direction of the contour's main axis, from the principal component of its points,
// in [-pi/2, pi/2]. An isotropic point cloud gives 0. Needs at least two points.
double get_orientation_pca(const Contour& contour);

// Whether any point lies within `margin` pixels of the border of an image of that size.
bool cnt_touches_border(const Contour& contour, cv::Size image_size, int margin = 0);

}  // namespace lv
