#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "gx/device.hpp"

namespace sim {

class SimulatedCamera;

// The gx::Device that opening a simulated camera gives: one session of the camera, which
// ends with close_device, with the handle's destruction, or when the camera is unplugged.
class CameraHandle final : public gx::Device {
  public:
    CameraHandle(std::shared_ptr<SimulatedCamera> camera, std::uint64_t session);
    ~CameraHandle() override;

    void stream_on() override;
    void stream_off() override;
    void close_device() override;
    gx::DataStream& data_stream(std::size_t index) override;

  private:
    class Stream final : public gx::DataStream {
      public:
        explicit Stream(CameraHandle& handle) : handle_(handle) {}
        void register_capture_callback(gx::CaptureCallback callback) override;
        void unregister_capture_callback() override;

      private:
        std::optional<gx::RawImage> wait_for_image(std::chrono::milliseconds timeout) override;
        gx::Value get_feature(const std::string& name) override;
        void set_feature(const std::string& name, const gx::Value& value) override;
        gx::Range get_feature_range(const std::string& name) override;
        void send_feature_command(const std::string& name) override;

        CameraHandle& handle_;
    };

    gx::Value get_feature(const std::string& name) override;
    void set_feature(const std::string& name, const gx::Value& value) override;
    gx::Range get_feature_range(const std::string& name) override;
    void send_feature_command(const std::string& name) override;

    // The camera, for a handle that is not closed.
    SimulatedCamera& camera() const;

    const std::shared_ptr<SimulatedCamera> camera_;
    const std::uint64_t session_;
    std::atomic<bool> closed_ = false;
    Stream stream_{*this};
};

}  // namespace sim
