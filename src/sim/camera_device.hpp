#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "gx/device.hpp"
#include "gx/frame_delivery.hpp"
#include "sim/camera_features.hpp"
#include "sim/scene.hpp"
#include "sim/scene_renderer.hpp"

namespace sim {

// Faults of the transfer, counted in frame numbers from the start of acquisition.
struct FrameFaults {
    unsigned drop_every = 0;        // every n-th frame is lost: its number never arrives
    unsigned incomplete_every = 0;  // every n-th frame arrives INCOMPLETE, its lower half black
    // Every n-th trigger of an acquisition is missed: no frame, and the numbers go on unbroken.
    unsigned miss_trigger_every = 0;
};

// How many frames the camera has produced since it was added, by what became of them.
struct FrameCounts {
    std::uint64_t delivered = 0;   // reached the host, complete or not
    std::uint64_t incomplete = 0;  // of those, arrived INCOMPLETE
    std::uint64_t dropped = 0;     // lost on the way
};

// One simulated camera as it sits on the bus: its features, its scene, its acquisition
// thread and the switches a test or the simulated mode flips. Opened through the
// simulator (one user at a time), it behaves as a gx::Device:
// - TriggerMode OFF: frames at CurrentAcquisitionFrameRate to the capture callback, or
//   to the get_image queue without one;
// - TriggerMode ON: one frame per TriggerSoftware (source SOFTWARE) or per pulse on the
//   input line named by TriggerSource, showing the scene as it was at the trigger; triggers
//   while acquisition is stopped are ignored;
// - frame numbers start at 0 with every start of acquisition.
// All members are safe to call from any thread.
class SimulatedCamera : public std::enable_shared_from_this<SimulatedCamera> {
  public:
    explicit SimulatedCamera(CameraConfig config);
    SimulatedCamera(const SimulatedCamera&) = delete;
    SimulatedCamera& operator=(const SimulatedCamera&) = delete;

    const CameraConfig& config() const { return config_; }
    const std::string& serial_number() const { return config_.serial_number; }
    // Starts with the stone in the middle of the sensor.
    const std::shared_ptr<Scene>& scene() const { return scene_; }

    // Unplugging ends acquisition and makes the open handle fail from then on; the camera
    // is no longer listed. Replugging lists it again with its features back at power-on
    // values; it must be opened anew.
    void unplug();
    void replug();
    bool plugged() const;
    bool is_open() const;
    bool is_acquiring() const;

    void set_frame_faults(FrameFaults faults);
    FrameFaults frame_faults() const;
    FrameCounts frame_counts() const;
    // The exposure time set on the camera now, in microseconds.
    double exposure_time() const;
    // A rising edge on input line 0, 2 or 3.
    void pulse_line(int line);

    // Fails with NotFoundDevice when unplugged and InvalidCall when already open.
    std::shared_ptr<gx::Device> open();

  private:
    friend class CameraHandle;
    using Lock = std::unique_lock<std::mutex>;

    // For the handle of one opening (session); each fails unless that session is open.
    gx::Value get_feature(std::uint64_t session, const std::string& name, bool stream);
    void set_feature(std::uint64_t session, const std::string& name, const gx::Value& value,
                     bool stream);
    gx::Range get_feature_range(std::uint64_t session, const std::string& name, bool stream);
    void send_command(std::uint64_t session, const std::string& name, bool stream);
    void stream_on(std::uint64_t session);
    void stream_off(std::uint64_t session);
    void close(std::uint64_t session);
    void register_capture_callback(std::uint64_t session, gx::CaptureCallback callback);
    void unregister_capture_callback(std::uint64_t session);
    std::optional<gx::RawImage> wait_for_image(std::uint64_t session,
                                               std::chrono::milliseconds timeout);

    Lock lock_session(std::uint64_t session);
    // For calls that wait on the delivery and must not hold the lock meanwhile.
    void check_session(std::uint64_t session);
    bool acquiring() const { return acquisition_.joinable(); }
    void trigger_if(const std::string& source);
    void stop_acquisition(Lock& lock);
    void acquire(std::stop_token stop);
    void produce_frame(Lock& lock, const StoneScene& scene);

    const CameraConfig config_;
    const std::shared_ptr<Scene> scene_;
    gx::FrameDelivery delivery_;
    SceneRenderer renderer_;  // used by the acquisition thread only

    mutable std::mutex mutex_;
    std::condition_variable_any wake_;
    std::uint64_t changes_ = 0;  // counts every change the acquisition thread may wait for
    CameraFeatures features_;
    FrameFaults faults_;
    FrameCounts counts_;
    bool plugged_ = true;
    std::uint64_t open_session_ = 0;  // 0: not open
    std::uint64_t last_session_ = 0;
    std::uint64_t next_frame_id_ = 0;
    std::uint64_t triggers_ = 0;        // since acquisition started
    std::deque<StoneScene> triggered_;  // the scene at each trigger not yet turned into a frame
    std::jthread acquisition_;          // last: stops before the members it uses go
};

}  // namespace sim
