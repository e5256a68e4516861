/*
 * Drives one camera through its open device: connecting applies a software-triggered default
 * setup, and streaming_on and streaming_off switch between that and free-running frames.
 * Operations fetch their own shared pointer from the device slot, so the object outlives a
 * takeover by another wrapper in mid-call. A process-wide registry maps each serial number to its
 * holder; connect_device evicts another holder before it opens the camera and enters itself
 * afterwards. Modes change with the stream stopped, and the frame cache is emptied whenever
 * streaming ends or defaults are applied.
 */
#include "nvhw/cameras/daheng_camera.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <stdexcept>

#include "gx/device_manager.hpp"
#include "gx/entries.hpp"
#include "gx/errors.hpp"
#include "nvhw/cameras/camera_sdk.hpp"
#include "nvhw/cameras/daheng.hpp"
#include "nvhw/cameras/errors.hpp"
#include "nvhw/describe.hpp"

namespace nvhw::cameras {
namespace {

// Which wrapper holds each camera open. It does not own the wrappers: each one enters
// itself when it opens its camera and leaves when it closes it or is destroyed.
class OpenCameras {
  public:
    // Runs `action` on the wrapper that holds `sn` open, when that is not `camera`. The
    // action may disconnect that wrapper, which then leaves while the lock is held.
    template <class Action>
    void with_other_holder(const std::string& sn, const DahengCamera& camera, Action&& action) {
        std::lock_guard lock(mutex_);
        const auto found = holders_.find(sn);
        // The lock stays held during the action: a holder being destroyed meanwhile waits in
        // leave, so the pointer stays valid. The caller's own entry is skipped, as connect_device
        // closes its own device itself.
        if (found != holders_.end() && found->second != &camera) action(*found->second);
    }

    void enter(const std::string& sn, DahengCamera& camera) {
        std::lock_guard lock(mutex_);
        holders_[sn] = &camera;
    }

    void leave(const std::string& sn, const DahengCamera& camera) {
        std::lock_guard lock(mutex_);
        const auto found = holders_.find(sn);
        // The entry goes only if it is still this wrapper's. When B has taken a camera over from
        // A, A's destructor calls leave again and must not remove B's entry.
        if (found != holders_.end() && found->second == &camera) holders_.erase(found);
    }

  private:
    // Recursive because the action may call disconnect_device, which calls leave on the same
    // thread; a plain mutex would deadlock there.
    std::recursive_mutex mutex_;
    std::map<std::string, DahengCamera*> holders_;
};

OpenCameras& open_cameras() {
    static OpenCameras registry;
    return registry;
}

}  // namespace

DahengCamera::DahengCamera(std::optional<std::string> device_sn)
    : NVLoggedObject("DahengCamera"), device_sn_(std::move(device_sn)) {
    require_camera_sdk();
    try {
        connect_device();
    } catch (const gx::NotFoundDevice& error) {
        // The serial number is set here, since connect_device refuses an absent one before it
        // looks for the camera. The wrapper stays usable: a later connect_device can still
        // succeed.
        logger->error("Camera with serial number {} not found: {}", *device_sn_, error.what());
        return;
    } catch (...) {
        // The destructor does not run for a wrapper that failed to construct.
        if (device_sn_) open_cameras().leave(*device_sn_, *this);
        throw;
    }
    logger->info("Camera {} initialized successfully", *device_sn_);
}

DahengCamera::~DahengCamera() {
    try {
        disconnect_device();
    } catch (const std::exception& error) {
        // A destructor is noexcept by default, so letting this exception out would end the
        // process.
        logger->warning("Closing camera {} failed: {}", device_sn_.value_or(""), describe(error));
    }
    // Also when another wrapper is displacing this one right now: that finishes first.
    if (device_sn_) open_cameras().leave(*device_sn_, *this);
}

void DahengCamera::connect_device() {
    if (!device_sn_ || device_sn_->empty())
        throw std::invalid_argument("Camera serial number must be provided.");
    const std::string& sn = *device_sn_;
    open_cameras().with_other_holder(sn, *this, [&](DahengCamera& previous) {
        logger->info("Existing DahengCamera instance detected for {}, closing previous handle.",
                     sn);
        previous.disconnect_device();
    });
    const auto connected = scan_gx_cameras();
    if (std::ranges::find(connected, sn) == connected.end())
        throw gx::NotFoundDevice("Camera with serial number " + sn + " not found.");
    if (is_connected()) {
        logger->warning("Camera {} already connected. Reconnecting...", sn);
        disconnect_device();
    }
    // The device is stored before default_settings, which reaches it through device() and would
    // otherwise throw CameraNotConnectedError. The registry entry follows a successful open, so a
    // failed open leaves none.
    device_.store(gx::DeviceManager().open_device_by_sn(sn));
    open_cameras().enter(sn, *this);
    default_settings();
}

void DahengCamera::default_settings() {
    const auto open = device();
    // Stop first, as GenICam cameras commonly lock size features while streaming. Below, the
    // offsets go to zero before the size is set, because an offset reduces the largest size
    // allowed: an offset of 100 on a 2000 pixel wide sensor leaves 1900.
    open->stream_off();
    set("DeviceLinkThroughputLimitMode", gx::SwitchEntry::OFF);
    set("LineMode", gx::LineModeEntry::INPUT);
    set("TriggerMode", gx::SwitchEntry::ON);
    set("TriggerSource", gx::TriggerSourceEntry::SOFTWARE);
    set("BinningHorizontal", 1);
    set("BinningVertical", 1);
    set("OffsetX", 0);
    set("OffsetY", 0);
    set("Width", feature("SensorWidth").get());
    set("Height", feature("SensorHeight").get());
    gx::DataStream& stream = open->data_stream(0);
    stream.unregister_capture_callback();
    gx::Feature transfer_size = stream.feature("StreamTransferSize");
    transfer_size.set(transfer_size.get_range().min);
    frame_cache_->clear();
}

void DahengCamera::disconnect_device() {
    // Emptying the slot and taking the device is one step, so when the owner and a displacing
    // wrapper both disconnect, the one that gets null returns and the device is closed once.
    const auto open = device_.exchange(nullptr);
    if (!open) return;
    const auto leave = [this] { open_cameras().leave(*device_sn_, *this); };
    try {
        open->close_device();
    } catch (...) {
        // The slot is already empty, so the registry entry must go on this path too.
        leave();
        throw;
    }
    leave();
}

Image DahengCamera::capture_image() {
    const auto open = device();
    // The stream must run before the trigger is sent, or there would be no acquisition for it to
    // start.
    open->stream_on();
    feature("TriggerSoftware").send_command();
    const auto raw = open->data_stream(0).get_image();
    if (raw && raw->get_status() == gx::FrameStatus::SUCCESS) return raw->get_pixel_array();
    return nullptr;
}

bool DahengCamera::streaming_on(gx::CaptureCallback callback, std::optional<double> fps) {
    const auto open = device();
    open->stream_off();
    set("TriggerMode", gx::SwitchEntry::OFF);
    gx::Feature frame_rate = feature("AcquisitionFrameRate");
    frame_rate.set(fps ? gx::Value(*fps) : frame_rate.get_range().max);
    // Each frame then calls update_stream_image(raw, frame_cache_). The callable holds its own
    // shared pointer, which keeps the cache alive as long as the callback.
    if (!callback) callback = wrap_callback_partial(update_stream_image, frame_cache_);
    open->data_stream(0).register_capture_callback(std::move(callback));
    // Started last, so the first frame already meets the new rate and callback.
    open->stream_on();
    return true;
}

void DahengCamera::streaming_off() {
    const auto open = device();
    open->stream_off();
    open->data_stream(0).unregister_capture_callback();
    // Cleared only after the callback is unregistered; a frame arriving later could otherwise
    // refill the cache.
    frame_cache_->clear();
    set("TriggerSource", gx::TriggerSourceEntry::SOFTWARE);
    set("TriggerMode", gx::SwitchEntry::ON);
    open->stream_on();
}

std::int64_t DahengCamera::sensor_size(std::optional<std::int64_t>& size,
                                       const char* feature_name) {
    // If the read throws, the size stays unset and the next call tries again; once read, it is
    // returned even without an open device.
    if (!size) size = feature(feature_name).get<std::int64_t>();
    return *size;
}

std::int64_t DahengCamera::width() { return sensor_size(width_, "SensorWidth"); }

std::int64_t DahengCamera::height() { return sensor_size(height_, "SensorHeight"); }

std::array<std::int64_t, 2> DahengCamera::shape() { return {width(), height()}; }

gx::Feature DahengCamera::feature(std::string name) const {
    auto open = device();
    // Taken before `open` is moved from, since dereferencing it in the same argument list could
    // hit an emptied pointer.
    gx::Device& owner = *open;
    return gx::Feature(std::move(open), owner, std::move(name));
}

std::shared_ptr<gx::Device> DahengCamera::device() const {
    auto open = device_.load();
    if (!open) throw CameraNotConnectedError(device_sn_.value_or(""));
    return open;
}

}  // namespace nvhw::cameras
