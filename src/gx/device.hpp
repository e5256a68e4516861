#pragma once

#include <cstddef>

#include "gx/data_stream.hpp"
#include "gx/feature.hpp"

namespace gx {

// An open camera. Every call on a camera that is gone fails with OfflineDevice, and every
// call after close_device with InvalidCall. Calls may come from any thread.
class Device : public FeatureSet {
  public:
    virtual ~Device() = default;

    // Start and stop acquisition; starting while it runs changes nothing.
    virtual void stream_on() = 0;
    virtual void stream_off() = 0;
    // Releases the camera; closing a camera that is gone succeeds.
    virtual void close_device() = 0;

    // The device's data streams, counted from 0.
    virtual DataStream& data_stream(std::size_t index) = 0;
};

}  // namespace gx
