#pragma once

#include <opencv2/core/types.hpp>
#include <string>

#include "sim/camera_feature_table.hpp"
#include "sim/scene_renderer.hpp"

namespace sim {

struct CameraConfig {
    std::string serial_number;
    cv::Size sensor{1600, 1200};
    double max_frame_rate = 40.0;  // at full resolution; vertical binning multiplies it
    std::string model_name = "SIM-CAM";
};

// The features of a simulated camera and of its data stream, kept consistent with each
// other: binning rescales the image area, and the frame rate limits follow binning and
// exposure. Not thread-safe; the camera locks.
class CameraFeatures {
  public:
    explicit CameraFeatures(const CameraConfig& config);

    const FeatureTable& device() const { return device_; }
    FeatureTable& stream() { return stream_; }

    // Image format features refuse writes while the camera acquires.
    void set(const std::string& name, const gx::Value& value, bool acquiring);

    SensorReadout readout() const;
    // The image area within the binned frame.
    cv::Rect region() const;
    bool free_running() const;
    // Whether a trigger from this source (a TriggerSource entry) starts a frame.
    bool triggered_by(const std::string& source) const;
    // Frames per second the camera delivers now (CurrentAcquisitionFrameRate).
    double frame_rate() const;

  private:
    void rescale_for_binning(const std::string& size, const std::string& offset,
                             std::int64_t old_binning, std::int64_t new_binning);
    void update_limits();

    CameraConfig config_;
    FeatureTable device_;
    FeatureTable stream_;
};

}  // namespace sim
