#pragma once

#include <memory>
#include <opencv2/core/mat.hpp>
#include <optional>

#include "sim/scene.hpp"

namespace sim {

// The camera settings that shape a picture of the scene.
struct SensorReadout {
    cv::Size sensor;
    int binning_x = 1;
    int binning_y = 1;
    bool sum_x = true;  // binning adds the pixels of a block (else averages them)
    bool sum_y = true;
    double exposure_time = 10000.0;

    cv::Size frame_size() const { return {sensor.width / binning_x, sensor.height / binning_y}; }
    // Signal of one frame pixel relative to one full-resolution pixel at the reference exposure.
    double gain(double reference_exposure) const;
};

// Renders frames of the scene at the binned size. Binned frames are drawn directly at
// their size with the block's summed signal, which equals summing for areas of even
// brightness at a fraction of the cost. Each stage is kept until its inputs change:
// the drawing (stone position and size), the defocus blur, and the final grey levels
// (exposure, binning mode, tilt), so a still scene costs nothing per frame.
// Not thread-safe: one camera's acquisition thread uses it.
class SceneRenderer {
  public:
    // The returned frame is shared with later calls while nothing changes.
    std::shared_ptr<const cv::Mat> render(const StoneScene& scene, const SensorReadout& readout);

  private:
    struct LayoutKey {
        cv::Size size;
        int binning_x, binning_y;
        bool stone_present;
        cv::Point2d center;
        double radius;
        int table_corners;
        double table_wobble;
        double background_level;
        double facet_level;
        bool operator==(const LayoutKey&) const = default;
    };
    struct BlurKey {
        LayoutKey layout;
        cv::Size kernel;
        bool operator==(const BlurKey&) const = default;
    };
    struct FrameKey {
        BlurKey blur;
        double gain;
        double table_level;
        bool operator==(const FrameKey&) const = default;
    };

    // Two channels: the stone without its table (background, facets) and the table's coverage.
    const cv::Mat& layers(const LayoutKey& key);
    const cv::Mat& blurred_layers(const BlurKey& key);

    std::optional<LayoutKey> layout_key_;
    cv::Mat layout_;
    std::optional<BlurKey> blur_key_;
    cv::Mat blurred_;
    std::optional<FrameKey> frame_key_;
    std::shared_ptr<const cv::Mat> frame_;
};

}  // namespace sim
