#include "genicam/device.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "genicam/entry_names.hpp"
#include "genicam/features.hpp"
#include "gx/errors.hpp"

namespace genicam {

Device::Device(std::shared_ptr<const arv::Library> library, arv::Device* device, std::string sn)
    : link_(std::move(library), device, std::move(sn)) {
    use_mono8();
}

Device::~Device() { close_device(); }

void Device::use_mono8() {
    constexpr const char* PIXEL_FORMAT = "PixelFormat";
    if (!features::has(link_, PIXEL_FORMAT)) return;  // a camera of one format
    if (std::get<std::string>(features::get(link_, PIXEL_FORMAT)) == "MONO8") return;
    const auto offered = features::entries(link_, PIXEL_FORMAT);
    if (!camera_entry_name("MONO8", offered)) {
        throw gx::InvalidCall(fmt::format(
            "Camera {} cannot deliver 8-bit mono pixels (Mono8); its pixel formats are {}",
            link_.sn(), fmt::join(offered, ", ")));
    }
    features::set(link_, PIXEL_FORMAT, std::string("MONO8"));
}

void Device::stream_on() {
    std::lock_guard lock(acquisition_mutex_);
    if (acquiring_) return;
    link_.require_usable();
    const auto payload = std::get<std::int64_t>(features::get(link_, "PayloadSize"));
    stream_.start(static_cast<std::size_t>(payload));
    try {
        if (features::has(link_, "AcquisitionMode"))
            features::set(link_, "AcquisitionMode", std::string("CONTINUOUS"));
        // Transport settings are locked while the camera acquires.
        if (features::has(link_, "TLParamsLocked"))
            features::set(link_, "TLParamsLocked", std::int64_t{1});
        features::execute(link_, "AcquisitionStart");
    } catch (...) {
        stream_.stop();
        throw;
    }
    acquiring_ = true;
}

void Device::stop_acquisition() {
    acquiring_ = false;
    // The frames in flight are dropped however the camera answers.
    struct StopStream {
        Stream& stream;
        ~StopStream() { stream.stop(); }
    } stop_stream{stream_};
    features::execute(link_, "AcquisitionStop");
    if (features::has(link_, "TLParamsLocked"))
        features::set(link_, "TLParamsLocked", std::int64_t{0});
}

void Device::stream_off() {
    std::lock_guard lock(acquisition_mutex_);
    if (link_.lost()) {
        stream_.stop();
        acquiring_ = false;
    }
    link_.require_usable();
    if (acquiring_) stop_acquisition();
}

void Device::close_device() {
    std::lock_guard lock(acquisition_mutex_);
    if (acquiring_ && !link_.lost()) {
        try {
            stop_acquisition();
        } catch (const gx::Error&) {
            // The camera went while closing: it is released all the same.
        }
    }
    stream_.stop();
    acquiring_ = false;
    link_.close();
}

gx::DataStream& Device::data_stream(std::size_t index) {
    link_.require_usable();
    if (index != 0)
        throw gx::InvalidParameter(
            fmt::format("Camera {} has one data stream, not {}", link_.sn(), index + 1));
    return stream_;
}

gx::Value Device::get_feature(const std::string& name) { return features::get(link_, name); }

void Device::set_feature(const std::string& name, const gx::Value& value) {
    features::set(link_, name, value);
}

gx::Range Device::get_feature_range(const std::string& name) {
    return features::range(link_, name);
}

void Device::send_feature_command(const std::string& name) { features::execute(link_, name); }

}  // namespace genicam
