#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "genicam/link.hpp"
#include "genicam/stream.hpp"
#include "gx/device.hpp"

namespace genicam {

// An open GenICam camera as the camera SDK's device: its features by their own names
// (features.hpp), acquisition started and stopped through the standard AcquisitionStart and
// AcquisitionStop commands, and its first data stream.
class Device final : public gx::Device {
  public:
    // Takes over the opened `device`. A camera that is not set to 8-bit mono pixels is set
    // to them; one that cannot deliver them fails with InvalidCall (and is released).
    Device(std::shared_ptr<const arv::Library> library, arv::Device* device, std::string sn);
    ~Device() override;

    void stream_on() override;
    void stream_off() override;
    void close_device() override;
    gx::DataStream& data_stream(std::size_t index) override;

    // The first data stream, with its statistics.
    Stream& stream() { return stream_; }

  private:
    gx::Value get_feature(const std::string& name) override;
    void set_feature(const std::string& name, const gx::Value& value) override;
    gx::Range get_feature_range(const std::string& name) override;
    void send_feature_command(const std::string& name) override;

    void use_mono8();
    void stop_acquisition();

    Link link_;
    std::mutex acquisition_mutex_;  // stream_on, stream_off and close_device one at a time
    bool acquiring_ = false;
    Stream stream_{link_};
};

}  // namespace genicam
