#include "genicam/stream.hpp"

#include <mutex>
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

// Where a frame's buffer goes when its last holder lets it go: back to the stream while it
// runs, else to its end. Frames may outlive the stream, the camera and the backend.
class BufferReturn {
  public:
    BufferReturn(std::shared_ptr<const arv::Library> library, arv::Stream* stream)
        : library_(std::move(library)), stream_(stream) {}

    // Whether a frame may keep this buffer; otherwise it takes a copy and the buffer goes
    // back at once, so that frames held long never leave Aravis short of buffers.
    bool lend() {
        std::lock_guard lock(mutex_);
        if (lent_ >= Stream::BUFFER_COUNT / 2) return false;
        ++lent_;
        return true;
    }
    void give_back(arv::Buffer* buffer, bool lent) {
        std::lock_guard lock(mutex_);
        if (lent) --lent_;
        if (stream_ != nullptr) return library_->push_buffer(stream_, buffer);
        library_->object_unref(buffer);
    }
    // The buffers given back from now on are released.
    void close() {
        std::lock_guard lock(mutex_);
        stream_ = nullptr;
    }

  private:
    const std::shared_ptr<const arv::Library> library_;
    std::mutex mutex_;
    arv::Stream* stream_;
    std::size_t lent_ = 0;
};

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
    returns_ = std::make_shared<BufferReturn>(link_.library(), stream_);
    taking_ = true;
    taker_ = std::thread([this] { take_frames(); });
}

void Stream::stop() {
    if (!running()) return;
    taking_ = false;
    if (taker_.joinable()) taker_.join();
    returns_->close();
    // The stream's own receiving thread ends with it, and the buffers it holds go with it.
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
        delivery_.deliver(frame_of(buffer));
    }
}

gx::RawImage Stream::frame_of(arv::Buffer* buffer) {
    const arv::Library& arv = link_.arv();
    const auto id = frame_ids_.count(arv.buffer_get_frame_id(buffer));
    std::size_t size = 0;
    void* data = const_cast<void*>(arv.buffer_get_image_data(buffer, &size));
    const int width = arv.buffer_get_image_width(buffer);
    const int height = arv.buffer_get_image_height(buffer);
    const bool usable = arv.buffer_get_status(buffer) == arv::BUFFER_SUCCESS && data != nullptr &&
                        arv.buffer_get_image_pixel_format(buffer) == arv::PIXEL_FORMAT_MONO_8 &&
                        width > 0 && height > 0 &&
                        size >= static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    if (!usable) {
        returns_->give_back(buffer, false);
        return {id, gx::FrameStatus::INCOMPLETE, nullptr};
    }
    const cv::Mat in_buffer(height, width, CV_8UC1, data);
    if (!returns_->lend()) {
        auto copy = std::make_shared<const cv::Mat>(in_buffer.clone());
        returns_->give_back(buffer, false);
        return {id, gx::FrameStatus::SUCCESS, std::move(copy)};
    }
    std::shared_ptr<const cv::Mat> pixels(new cv::Mat(in_buffer),
                                          [returns = returns_, buffer](const cv::Mat* matrix) {
                                              delete matrix;
                                              returns->give_back(buffer, true);
                                          });
    return {id, gx::FrameStatus::SUCCESS, std::move(pixels)};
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
