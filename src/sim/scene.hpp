#pragma once

#include <functional>
#include <mutex>
#include <opencv2/core/types.hpp>

// What a simulated camera looks at: a polished stone seen from above.
namespace sim {

// Grey levels are those of a frame at the reference exposure without binning; the
// camera scales them linearly with its exposure time and saturates at 255.
struct StoneScene {
    bool stone_present = true;
    cv::Point2d center;   // in full-sensor pixels
    double radius = 0.0;  // girdle radius, full-sensor pixels

    // The table's outline: a regular polygon of this many corners, its radius wobbling by up to
    // this fraction of it around the outline when irregular.
    int table_corners = 8;
    double table_wobble = 0.0;

    double background_level = 10.0;
    double facet_level = 120.0;
    double table_aligned_level = 220.0;    // the table facing the camera squarely
    double table_misaligned_level = 60.0;  // the table turned away
    double reference_exposure = 10000.0;   // exposure time giving these levels

    // Table brightness falls off as a Gaussian of the distance between the tilt and the
    // aligned tilt (two gimbal angles, degrees), with this standard deviation.
    cv::Point2d tilt;
    cv::Point2d aligned_tilt;
    double tilt_tolerance = 3.0;

    // Blur grows linearly with the distance of the focus position from the best one (mm).
    double focus = 0.0;
    double best_focus = 0.0;
    double blur_per_mm = 3.0;  // Gaussian sigma in full-sensor pixels per mm

    // 1 at the aligned tilt, falling off as a Gaussian.
    double table_alignment() const;
    double table_level() const;
    // Sigma of the defocus blur in full-sensor pixels.
    double blur_sigma() const;
};

// The stone the alignment instrument's camera of that sensor size looks at, where `scene` has
// it, at the levels `scene` has for its reference exposure (so also at a sixteenth of it with
// 4 x 4 summing binning): a large stone whose table, irregular and so of many outline points,
// covers some 90000 pixels; its facets below 70 grey, its table above 90 within about two
// degrees of the aligned tilt and below 90 beyond, and its outline blurring fast out of focus.
void shape_for_alignment(StoneScene& scene, cv::Size sensor);

// A scene whose setters are safe from any thread (tests, scene controls, the simulated
// motion controller) while cameras read it.
class Scene {
  public:
    explicit Scene(StoneScene initial = {});

    StoneScene get() const;
    // Changes several fields at once, without another writer in between.
    void modify(const std::function<void(StoneScene&)>& change);

    void set_stone(cv::Point2d center, double radius);
    void set_stone_present(bool present);
    void set_tilt(cv::Point2d tilt);
    void set_focus(double focus);

  private:
    mutable std::mutex mutex_;
    StoneScene state_;
};

}  // namespace sim
