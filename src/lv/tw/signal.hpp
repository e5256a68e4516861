#pragma once
// One-dimensional signal routines of the focus measure, computed the way SciPy 1.10 and
// NumPy 1.24 compute them, so that the same radius sequence gives the same minima: equal
// values, flat tops and ends are treated as those libraries treat them.

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace lv::tw {

// The indices that sort `values` ascending, in the order NumPy's default argsort gives
// (its introsort: equal values come out in no particular order, but in NumPy's). NaN last.
std::vector<std::size_t> argsort(std::span<const double> values);

// Gaussian smoothing as scipy.ndimage.gaussian_filter1d with mode "reflect": the kernel
// reaches int(truncate * sigma + 0.5) samples either side, and beyond the ends the sequence
// is mirrored with the end sample repeated (c b a | a b c | c b a), as often as a short
// sequence needs. std::invalid_argument for a sigma that is not positive or a negative
// truncate.
std::vector<double> gaussian_filter1d(std::span<const double> input, double sigma,
                                      double truncate = 4.0);

// The conditions of find_peaks; an absent one is not applied.
struct PeakConditions {
    // Least distance between two peaks, in samples (at least 1). Of two closer peaks the
    // lower is dropped; distances are whole numbers, so a fraction counts as the next one.
    std::optional<double> distance = std::nullopt;
    // Least width of a peak, measured at rel_height of its prominence below its top.
    std::optional<double> width = std::nullopt;
    double rel_height = 0.5;
};

// The peaks of x as scipy.signal.find_peaks finds them: samples higher than both
// neighbours (a flat top counts once, at its middle; the first and last samples never
// count), then the distance condition, then the width condition. std::invalid_argument
// for a distance below 1 or, with a width, a negative rel_height.
std::vector<std::size_t> find_peaks(std::span<const double> x, const PeakConditions& conditions);

// How far a peak stands out: its height above the higher of the lowest points on either
// side before the signal rises above the peak again (scipy.signal.peak_prominences).
// std::invalid_argument for a peak that is no index of x.
struct PeakProminence {
    double prominence;
    std::size_t left_base;
    std::size_t right_base;
};
std::vector<PeakProminence> peak_prominences(std::span<const double> x,
                                             std::span<const std::size_t> peaks);

// A peak's width at rel_height of its prominence below its top, between the interpolated
// crossings left_ip and right_ip (scipy.signal.peak_widths). std::invalid_argument for a
// negative rel_height.
struct PeakWidth {
    double width;
    double height;
    double left_ip;
    double right_ip;
};
std::vector<PeakWidth> peak_widths(std::span<const double> x, std::span<const std::size_t> peaks,
                                   double rel_height = 0.5);

// The minima of an outline's radius sequence (ordered by angle), the focus measure's
// selected points: the sequence smoothed by a Gaussian of sigma 5 samples, then the peaks of
// its negation at least N/16 samples apart and N/64 wide for N samples.
// std::invalid_argument for fewer than 16 samples.
struct RadiusMinima {
    std::vector<double> smoothed;
    std::vector<std::size_t> minima;  // indices into smoothed
};
RadiusMinima smoothed_radius_minima(std::span<const double> radii);

}  // namespace lv::tw
