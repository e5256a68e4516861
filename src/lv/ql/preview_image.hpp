#pragma once

// The annotated preview that tells the user whether the stone is centred: a crosshair and
// the circle of the allowed area, green when the stone's centre lies inside the circle,
// red with an arrow from the stone towards the centre when it does not.

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>
#include <optional>

#include "lv/contours.hpp"

namespace lv::ql {

// The marks of a preview of that size.
struct PreviewGeometry {
    cv::Point center;    // of the preview, rounded down
    int allowed_radius;  // the stone is centred when its centre is nearer than this
    int cross_size;      // of the crosshair, a quarter of the allowed radius
};
PreviewGeometry preview_geometry(cv::Size preview_size, double crosshair_rel_size);

struct Preview {
    // Three-channel BGR with its marks; the bare single-channel preview when no stone was found.
    cv::Mat image;
    bool centered;
    std::optional<Contour> contour;  // the stone in preview pixels
};

// The grey frame scaled down by `scale` per side (area interpolation), the stone found
// in it as the largest blob above 90, and the marks drawn; the allowed radius is
// `crosshair_rel_size` of the preview's shorter side. std::invalid_argument for a
// preview without pixels.
Preview get_preview_img(const cv::Mat& image, double scale = 0.25,
                        double crosshair_rel_size = 0.15);

}  // namespace lv::ql
