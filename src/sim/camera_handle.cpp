#include "sim/camera_handle.hpp"

#include <string>

#include "gx/errors.hpp"
#include "sim/camera_device.hpp"

namespace sim {

CameraHandle::CameraHandle(std::shared_ptr<SimulatedCamera> camera, std::uint64_t session)
    : camera_(std::move(camera)), session_(session) {}

CameraHandle::~CameraHandle() {
    if (!closed_) camera_->close(session_);
}

SimulatedCamera& CameraHandle::camera() const {
    if (closed_) throw gx::InvalidCall("Camera " + camera_->serial_number() + " is closed");
    return *camera_;
}

void CameraHandle::stream_on() { camera().stream_on(session_); }

void CameraHandle::stream_off() { camera().stream_off(session_); }

void CameraHandle::close_device() {
    camera().close(session_);
    closed_ = true;
}

gx::DataStream& CameraHandle::data_stream(std::size_t index) {
    camera();
    if (index != 0)
        throw gx::InvalidParameter("Camera has one data stream, not " + std::to_string(index + 1));
    return stream_;
}

gx::Value CameraHandle::get_feature(const std::string& name) {
    return camera().get_feature(session_, name, false);
}

void CameraHandle::set_feature(const std::string& name, const gx::Value& value) {
    camera().set_feature(session_, name, value, false);
}

gx::Range CameraHandle::get_feature_range(const std::string& name) {
    return camera().get_feature_range(session_, name, false);
}

void CameraHandle::send_feature_command(const std::string& name) {
    camera().send_command(session_, name, false);
}

void CameraHandle::Stream::register_capture_callback(gx::CaptureCallback callback) {
    handle_.camera().register_capture_callback(handle_.session_, std::move(callback));
}

void CameraHandle::Stream::unregister_capture_callback() {
    handle_.camera().unregister_capture_callback(handle_.session_);
}

std::optional<gx::RawImage> CameraHandle::Stream::wait_for_image(
    std::chrono::milliseconds timeout) {
    return handle_.camera().wait_for_image(handle_.session_, timeout);
}

gx::Value CameraHandle::Stream::get_feature(const std::string& name) {
    return handle_.camera().get_feature(handle_.session_, name, true);
}

void CameraHandle::Stream::set_feature(const std::string& name, const gx::Value& value) {
    handle_.camera().set_feature(handle_.session_, name, value, true);
}

gx::Range CameraHandle::Stream::get_feature_range(const std::string& name) {
    return handle_.camera().get_feature_range(handle_.session_, name, true);
}

void CameraHandle::Stream::send_feature_command(const std::string& name) {
    handle_.camera().send_command(handle_.session_, name, true);
}

}  // namespace sim
