#pragma once
// The alignment's diagnostic plots, drawn off screen with PLplot and written as PNG files.
//
// No window or display is needed. Calls from any number of threads are safe: PLplot keeps
// global state, so every plot is drawn on a stream of its own while holding one lock.
//
// Values that are not finite are left out, and a plot with nothing left is still written (its
// frame, labels and title), so every pass leaves its file. A plot that cannot be drawn or
// written throws PlotError; the file is then left as it was, as it is replaced whole.

#include <filesystem>
#include <span>
#include <stdexcept>
#include <string_view>

namespace lv::tw {

class PlotError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// One frame of a matrix scan: the gimbal position it was taken at, in degrees, and the
// integrated colour of its table.
struct ScanPoint {
    double x;
    double y;
    double colour;
};

// The frames of a scan as a scatter of x against y, coloured from white (the lowest colour)
// to red (the highest; half way when all are alike), titled "Matrix scan: {debug_step}", with
// the colour bar beside it.
void plot_matrix_scan(const std::filesystem::path& file, std::span<const ScanPoint> points,
                      std::string_view debug_step);

// The sharpness of the autofocus sweep's frames, of their selected points and of all their
// points, each value against its position in the sweep (0, 1, ...).
void plot_autofocus(const std::filesystem::path& file, std::span<const double> selected,
                    std::span<const double> all_points);

}  // namespace lv::tw
