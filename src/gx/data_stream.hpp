#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "gx/feature.hpp"
#include "gx/raw_image.hpp"

namespace gx {

// Called on the SDK's acquisition thread once per delivered frame.
using CaptureCallback = std::function<void(const RawImage&)>;

// A device's image channel. Its features include StreamTransferSize.
class DataStream : public FeatureSet {
  public:
    static constexpr std::chrono::milliseconds DEFAULT_IMAGE_TIMEOUT{1000};

    virtual ~DataStream() = default;

    // Replaces any registered callback; frames then go to it instead of get_image.
    virtual void register_capture_callback(CaptureCallback callback) = 0;
    // After it returns, the callback is not running and is not called again.
    virtual void unregister_capture_callback() = 0;

    // The oldest frame not yet taken, waiting up to the time-out; none when none came.
    std::optional<RawImage> get_image(std::chrono::milliseconds timeout = DEFAULT_IMAGE_TIMEOUT) {
        return wait_for_image(timeout);
    }

  private:
    virtual std::optional<RawImage> wait_for_image(std::chrono::milliseconds timeout) = 0;
};

}  // namespace gx
