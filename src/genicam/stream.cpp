#include "genicam/stream.hpp"

#include <cstring>
#include <opencv2/core/mat.hpp>

#include "gx/errors.hpp"

namespace genicam {
namespace {

constexpr const char* TRANSFER_SIZE = "StreamTransferSize";
// How long the taking thread waits for a buffer before it looks whether to stop.
constexpr std::uint64_t POP_TIMEOUT_US = 50'000;

void require_transfer_size(const std::string& name) {
    if (name != TRANSFER_SIZE) throw gx::UnknownFeature("The data stream has no feature " + name);
}

}  // namespace

Stream::~Stream() { stop(); }

void Stream::start(std::size_t payload_size) {
    if (running()) return;
    const arv::Library& arv = link_.arv();
    stream_ = link_.call("opening the data stream", [&](arv::Device* device, arv::GError** e) {
        return arv.create_stream(device, nullptr, nullptr, e);
    });
    if (stream_ == nullptr) throw gx::Error("Camera " + link_.sn() + " has no data stream");
    for (std::size_t i = 0; i < BUFFER_COUNT; ++i)
        arv.push_buffer(stream_, arv.buffer_new_allocate(payload_size));
    frame_ids_ = {};
    taking_ = true;
    taker_ = std::thread([this] { take_frames(); });
}

void Stream::stop() {
    if (!running()) return;
    taking_ = false;
    if (taker_.joinable()) taker_.join();
    // The stream's own receiving thread ends with it, and the buffers go with it.
    link_.release(stream_);
    stream_ = nullptr;
    delivery_.flush();
}

Stream::Statistics Stream::statistics() const {
    Statistics counts;
    if (running())
        link_.arv().get_statistics(stream_, &counts.completed, &counts.failures, &counts.underruns);
    return counts;
}

void Stream::take_frames() {
    const arv::Library& arv = link_.arv();
    while (taking_) {
        arv::Buffer* buffer = arv.timeout_pop_buffer(stream_, POP_TIMEOUT_US);
        if (buffer == nullptr) continue;
        const gx::RawImage frame = frame_of(buffer);
        arv.push_buffer(stream_, buffer);
        delivery_.deliver(frame);
    }
}

gx::RawImage Stream::frame_of(arv::Buffer* buffer) {
    const arv::Library& arv = link_.arv();
    const auto id = frame_ids_.count(arv.buffer_get_frame_id(buffer));
    const bool complete = arv.buffer_get_status(buffer) == arv::BUFFER_SUCCESS;
    std::size_t size = 0;
    const void* data = arv.buffer_get_image_data(buffer, &size);
    const int width = arv.buffer_get_image_width(buffer);
    const int height = arv.buffer_get_image_height(buffer);
    const bool mono8 = arv.buffer_get_image_pixel_format(buffer) == arv::PIXEL_FORMAT_MONO_8;
    std::shared_ptr<const cv::Mat> pixels;
    if (data != nullptr && mono8 && width > 0 && height > 0 &&
        size >= static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
        auto copy = std::make_shared<cv::Mat>(height, width, CV_8UC1);
        std::memcpy(copy->data, data, copy->total());
        pixels = std::move(copy);
    }
    const bool usable = complete && pixels != nullptr;
    return {id, usable ? gx::FrameStatus::SUCCESS : gx::FrameStatus::INCOMPLETE, std::move(pixels)};
}

void Stream::register_capture_callback(gx::CaptureCallback callback) {
    link_.require_usable();
    delivery_.register_callback(std::move(callback));
}

void Stream::unregister_capture_callback() {
    link_.require_usable();
    delivery_.unregister_callback();
}

std::optional<gx::RawImage> Stream::wait_for_image(std::chrono::milliseconds timeout) {
    link_.require_usable();
    return delivery_.wait_for_image(timeout);
}

gx::Value Stream::get_feature(const std::string& name) {
    link_.require_usable();
    require_transfer_size(name);
    return std::int64_t{0};
}

void Stream::set_feature(const std::string& name, const gx::Value& value) {
    link_.require_usable();
    require_transfer_size(name);
    if (value != gx::Value(std::int64_t{0}))
        throw gx::InvalidParameter(name + " is chosen by the driver and only takes 0");
}

gx::Range Stream::get_feature_range(const std::string& name) {
    link_.require_usable();
    require_transfer_size(name);
    return {std::int64_t{0}, std::int64_t{0}, std::int64_t{1}};
}

void Stream::send_feature_command(const std::string& name) {
    link_.require_usable();
    require_transfer_size(name);
    throw gx::InvalidCall(name + " is not a command");
}

}  // namespace genicam
