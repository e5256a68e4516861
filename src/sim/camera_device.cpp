#include "sim/camera_device.hpp"

#include <algorithm>
#include <chrono>

#include "gx/entries.hpp"
#include "gx/errors.hpp"
#include "sim/camera_handle.hpp"

namespace sim {
namespace {

using Clock = std::chrono::steady_clock;

StoneScene centred_stone(cv::Size sensor) {
    StoneScene scene;
    scene.center = {sensor.width / 2.0, sensor.height / 2.0};
    scene.radius = sensor.height / 5.0;
    return scene;
}

std::shared_ptr<const cv::Mat> crop(std::shared_ptr<const cv::Mat> frame, const cv::Rect& region) {
    if (region == cv::Rect({}, frame->size())) return frame;
    return std::make_shared<const cv::Mat>((*frame)(region));
}

// What reaches the host of a frame whose transfer broke off half-way.
std::shared_ptr<const cv::Mat> lose_lower_half(const cv::Mat& frame) {
    auto partial = std::make_shared<cv::Mat>(frame.clone());
    partial->rowRange(partial->rows / 2, partial->rows).setTo(0);
    return partial;
}

// A camera this many triggered frames behind misses further triggers.
constexpr std::size_t MAX_PENDING_TRIGGERS = 256;

bool every(unsigned n, std::uint64_t frame_id) { return n != 0 && (frame_id + 1) % n == 0; }

}  // namespace

SimulatedCamera::SimulatedCamera(CameraConfig config)
    : config_(std::move(config)),
      scene_(std::make_shared<Scene>(centred_stone(config_.sensor))),
      features_(config_) {}

void SimulatedCamera::unplug() {
    Lock lock(mutex_);
    plugged_ = false;
    open_session_ = 0;
    stop_acquisition(lock);
    delivery_.unregister_callback();
}

void SimulatedCamera::replug() {
    std::lock_guard lock(mutex_);
    if (plugged_) return;
    plugged_ = true;
    features_ = CameraFeatures(config_);
}

bool SimulatedCamera::plugged() const {
    std::lock_guard lock(mutex_);
    return plugged_;
}

bool SimulatedCamera::is_open() const {
    std::lock_guard lock(mutex_);
    return open_session_ != 0;
}

bool SimulatedCamera::is_acquiring() const {
    std::lock_guard lock(mutex_);
    return acquiring();
}

void SimulatedCamera::set_frame_faults(FrameFaults faults) {
    std::lock_guard lock(mutex_);
    faults_ = faults;
}

FrameFaults SimulatedCamera::frame_faults() const {
    std::lock_guard lock(mutex_);
    return faults_;
}

FrameCounts SimulatedCamera::frame_counts() const {
    std::lock_guard lock(mutex_);
    return counts_;
}

double SimulatedCamera::exposure_time() const {
    std::lock_guard lock(mutex_);
    return features_.readout().exposure_time;
}

void SimulatedCamera::pulse_line(int line) {
    std::lock_guard lock(mutex_);
    if (plugged_) trigger_if("LINE" + std::to_string(line));
}

std::shared_ptr<gx::Device> SimulatedCamera::open() {
    std::lock_guard lock(mutex_);
    if (!plugged_) throw gx::NotFoundDevice("Camera " + serial_number() + " is not connected");
    if (open_session_ != 0) throw gx::InvalidCall("Camera " + serial_number() + " is already open");
    open_session_ = ++last_session_;
    return std::make_shared<CameraHandle>(shared_from_this(), open_session_);
}

SimulatedCamera::Lock SimulatedCamera::lock_session(std::uint64_t session) {
    Lock lock(mutex_);
    if (!plugged_ || session != open_session_)
        throw gx::OfflineDevice("Camera " + serial_number() + " is offline");
    return lock;
}

gx::Value SimulatedCamera::get_feature(std::uint64_t session, const std::string& name,
                                       bool stream) {
    const Lock lock = lock_session(session);
    return stream ? features_.stream().get(name) : features_.device().get(name);
}

void SimulatedCamera::set_feature(std::uint64_t session, const std::string& name,
                                  const gx::Value& value, bool stream) {
    const Lock lock = lock_session(session);
    if (stream) {
        features_.stream().set(name, value);
    } else {
        features_.set(name, value, acquiring());
    }
    ++changes_;
    wake_.notify_all();
}

gx::Range SimulatedCamera::get_feature_range(std::uint64_t session, const std::string& name,
                                             bool stream) {
    const Lock lock = lock_session(session);
    return stream ? features_.stream().range(name) : features_.device().range(name);
}

void SimulatedCamera::send_command(std::uint64_t session, const std::string& name, bool stream) {
    const Lock lock = lock_session(session);
    (stream ? features_.stream() : features_.device()).check_command(name);
    trigger_if(gx::TriggerSourceEntry::SOFTWARE);
}

void SimulatedCamera::trigger_if(const std::string& source) {
    if (!acquiring() || !features_.triggered_by(source)) return;
    if (every(faults_.miss_trigger_every, triggers_++)) return;
    if (triggered_.size() >= MAX_PENDING_TRIGGERS) return;
    triggered_.push_back(scene_->get());
    ++changes_;
    wake_.notify_all();
}

void SimulatedCamera::stream_on(std::uint64_t session) {
    const Lock lock = lock_session(session);
    if (acquiring()) return;
    next_frame_id_ = 0;
    triggers_ = 0;
    triggered_.clear();
    acquisition_ = std::jthread([this](std::stop_token stop) { acquire(stop); });
}

void SimulatedCamera::stream_off(std::uint64_t session) {
    Lock lock = lock_session(session);
    stop_acquisition(lock);
}

void SimulatedCamera::close(std::uint64_t session) {
    Lock lock(mutex_);
    if (session != open_session_) return;  // the camera was unplugged meanwhile
    stop_acquisition(lock);
    delivery_.unregister_callback();
    open_session_ = 0;
}

void SimulatedCamera::register_capture_callback(std::uint64_t session,
                                                gx::CaptureCallback callback) {
    const Lock lock = lock_session(session);
    delivery_.register_callback(std::move(callback));
}

void SimulatedCamera::check_session(std::uint64_t session) { lock_session(session); }

void SimulatedCamera::unregister_capture_callback(std::uint64_t session) {
    check_session(session);
    delivery_.unregister_callback();
}

std::optional<gx::RawImage> SimulatedCamera::wait_for_image(std::uint64_t session,
                                                            std::chrono::milliseconds timeout) {
    check_session(session);
    if (delivery_.has_callback())
        throw gx::InvalidCall("get_image is not available while a capture callback is registered");
    return delivery_.wait_for_image(timeout);
}

// Joins the acquisition thread with the lock released, so that a running capture callback
// may still call into the camera.
void SimulatedCamera::stop_acquisition(Lock& lock) {
    if (!acquiring()) return;
    if (acquisition_.get_id() == std::this_thread::get_id())
        throw gx::InvalidCall("acquisition cannot be stopped from the capture callback");
    std::jthread thread = std::move(acquisition_);
    triggered_.clear();
    thread.request_stop();
    lock.unlock();
    thread.join();
    lock.lock();
    delivery_.flush();
}

void SimulatedCamera::acquire(std::stop_token stop) {
    Lock lock(mutex_);
    auto next_frame = Clock::now();
    while (!stop.stop_requested()) {
        const std::uint64_t seen = changes_;
        const auto changed = [&] { return changes_ != seen; };
        if (features_.free_running()) {
            const auto now = Clock::now();
            if (now < next_frame) {
                wake_.wait_until(lock, stop, next_frame, changed);
                continue;
            }
            const auto period = std::chrono::duration_cast<Clock::duration>(
                std::chrono::duration<double>(1.0 / features_.frame_rate()));
            next_frame = std::max(next_frame + period, now);
            produce_frame(lock, scene_->get());
        } else if (triggered_.empty()) {
            wake_.wait(lock, stop, changed);
        } else {
            const StoneScene scene = triggered_.front();
            triggered_.pop_front();
            produce_frame(lock, scene);
        }
    }
}

void SimulatedCamera::produce_frame(Lock& lock, const StoneScene& scene) {
    const std::uint64_t frame_id = next_frame_id_++;
    if (every(faults_.drop_every, frame_id)) {
        ++counts_.dropped;
        return;
    }
    const bool incomplete = every(faults_.incomplete_every, frame_id);
    ++counts_.delivered;
    if (incomplete) ++counts_.incomplete;
    const SensorReadout readout = features_.readout();
    const cv::Rect region = features_.region();
    lock.unlock();

    auto pixels = crop(renderer_.render(scene, readout), region);
    if (incomplete) pixels = lose_lower_half(*pixels);
    delivery_.deliver(
        gx::RawImage(frame_id, incomplete ? gx::FrameStatus::INCOMPLETE : gx::FrameStatus::SUCCESS,
                     std::move(pixels)));
    lock.lock();
}

}  // namespace sim
