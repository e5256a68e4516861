#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "gx/data_stream.hpp"
#include "gx/device.hpp"
#include "gx/feature.hpp"
#include "nvhw/cameras/stream_cache.hpp"
#include "nvhw/logged_object.hpp"
#include "nvhw/shared_slot.hpp"

namespace nvhw::cameras {

// One industrial camera, opened by serial number (logger "nvhw.DahengCamera"). It keeps the
// camera in a fixed default configuration, switches it between free-running streaming with
// a frame callback and software-triggered single captures, keeps the latest streamed frame
// in its frame cache, and forwards every other feature and operation to the open device.
//
// At most one wrapper holds a camera open in the process: connecting a second wrapper for
// the same serial number disconnects the first. A wrapper is used from one thread at a
// time; its frame callbacks run on the SDK's acquisition thread.
class DahengCamera : public NVLoggedObject {
  public:
    // Opens and configures the camera. A camera that is not connected leaves the wrapper
    // without a device (logged); an absent SDK throws MissingVendorAPIError, an absent or
    // empty serial number std::invalid_argument.
    explicit DahengCamera(std::optional<std::string> device_sn = std::nullopt);
    ~DahengCamera() override;
    DahengCamera(const DahengCamera&) = delete;
    DahengCamera& operator=(const DahengCamera&) = delete;

    // Opens the camera (again) and applies the default settings. Throws gx::NotFoundDevice
    // when it is not connected.
    void connect_device();
    // Stopped, software-triggered, no binning, full sensor, no callback, empty cache.
    void default_settings();
    // Closes the device, if any. The wrapper is without a device afterwards even when
    // closing fails, and the failure is thrown.
    void disconnect_device();

    // One software-triggered frame; null when none came within the SDK's time-out or it
    // was not complete.
    Image capture_image();
    // Free-running at `fps` (default: the fastest the camera allows), each frame to
    // `callback` (default: update_stream_image into the frame cache).
    bool streaming_on(gx::CaptureCallback callback = nullptr,
                      std::optional<double> fps = std::nullopt);
    // Back to waiting for software triggers, with the frame cache emptied.
    void streaming_off();

    const std::optional<std::string>& device_sn() const { return device_sn_; }
    bool is_connected() const { return device_.load() != nullptr; }
    // The frame cache's current frame, or null.
    Image stream() const { return (*frame_cache_)(); }
    const std::shared_ptr<StreamCache>& frame_cache() const { return frame_cache_; }

    // Sensor size, read from the device at first use and kept for the wrapper's life.
    std::int64_t width();
    std::int64_t height();
    // Width first, then height.
    std::array<std::int64_t, 2> shape();

    // The open device's feature of that name, or its operations (stream_on, stream_off,
    // data_stream(0), ...); both throw CameraNotConnectedError without an open device.
    gx::Feature feature(std::string name) const;
    std::shared_ptr<gx::Device> device() const;

  private:
    std::int64_t sensor_size(std::optional<std::int64_t>& size, const char* feature_name);
    void set(const char* name, const gx::Value& value) const { feature(name).set(value); }

    const std::shared_ptr<StreamCache> frame_cache_ = std::make_shared<StreamCache>();
    const std::optional<std::string> device_sn_;
    SharedSlot<gx::Device> device_;  // another wrapper may take it away
    std::optional<std::int64_t> width_;
    std::optional<std::int64_t> height_;
};

}  // namespace nvhw::cameras
