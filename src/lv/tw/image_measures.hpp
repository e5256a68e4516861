#pragma once
// The measures that steer an alignment, on 8-bit single-channel frames: how bright the
// stone's table is (the matrix scans look for the brightest) and how sharp its outline is
// (the autofocus looks for the sharpest).

#include <cstdint>
#include <opencv2/core/mat.hpp>

#include "lv/contours.hpp"

namespace lv::tw {

// The table integrated colour: the sum of the grey values inside the contour, its outline
// included. -1 when it cannot be computed (no contour, not an 8-bit grey frame).
std::int64_t get_table_color(const cv::Mat& img, const Contour& contour) noexcept;

// The variance of the frame's Laplacian (OpenCV's 3 x 3 aperture), the frame taken on its own
// even when it is part of a larger image. Throws for an empty frame.
double get_sharpness_laplacian(const cv::Mat& img);

// Twice the sum of the positive entries of OpenCV's first x-derivative Sobel kernel of that
// size: what a derivative of a unit step amounts to (8, 96 and 1280 for sizes 3, 5 and 7).
// Each size is computed once; the last three sizes asked for are remembered.
double sobel_kernel_norm(int ksize = 3);

struct GradientSharpness {
    double selected;  // at the outline's points nearest its centre; NaN when there are none
    double all;       // over every point of the outline
    bool operator==(const GradientSharpness&) const = default;
};

// How sharp the stone's outline is: the mean strength of the image gradient across the
// outline (its radial component, with the Sobel operator of size ksize, divided by its norm),
// for the outline of the largest blob brighter than thr. The selected points are the
// outline's radius minima about its centre, which reflections disturb least: minima of the
// radius smoothed by a Gaussian of 5 samples, N/16 samples apart and N/64 wide for N points.
// The frame is taken on its own even when it is part of a larger image. Throws
// std::invalid_argument without such a blob or when its outline has fewer than 16 points.
GradientSharpness get_sharpness_gradient(const cv::Mat& img, double thr = 70, int ksize = 7);

}  // namespace lv::tw
