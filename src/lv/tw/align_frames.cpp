/*
 * Takes the camera's raw frames to the analysis workers during one pass. The constructor registers
 * the callback and then starts the stream; from there each raw frame runs through upright_frame
 * onto the queue, and its number goes to the shared FrameNumbers. A mutex guards those numbers
 * because the callback appends to them while the owner may read. Stopping has a single path, stop,
 * used by finish, the destructor and a failed start.
 */
#include "lv/tw/align_frames.hpp"

#include <exception>
#include <opencv2/core.hpp>

#include "lv/tw/roi_crop.hpp"
#include "nvhw/cameras/daheng.hpp"
#include "nvhw/describe.hpp"
#include "nvhw/logging.hpp"

namespace lv::tw {
namespace {

// The module's logger, shared with the unit's preview callback.
std::shared_ptr<nvhw::Logger> module_logger() { return nvhw::get_logger("lvs.lv.tw.K58640"); }

// The frame as the workers take it; empty when it cannot be taken.
cv::Mat upright_frame(const gx::RawImage& raw, const std::optional<TWROIParams>& roi) {
    const nvhw::cameras::Image image = nvhw::cameras::update_stream_image(raw);
    if (!image) {
        module_logger()->warning("Unknown processing type.");
        return {};
    }
    cv::Mat turned;
    cv::rotate(*image, turned, cv::ROTATE_90_COUNTERCLOCKWISE);
    // The region is applied to the turned frame, so its coordinates refer to the upright image and
    // the turn has to come first.
    return roi ? crop_to_roi(turned, *roi) : turned;
}

}  // namespace

void FrameNumbers::append(std::uint64_t number) {
    const std::lock_guard lock(mutex_);
    numbers_.push_back(number);
}

// Returns a copy made under the lock, so the caller can walk it while frames still arrive.
std::vector<std::uint64_t> FrameNumbers::list() const {
    const std::lock_guard lock(mutex_);
    return numbers_;
}

void tw_align_proc(const gx::RawImage& raw, ImageQueue& queue, FrameNumbers& frame_numbers,
                   const std::optional<TWROIParams>& roi) noexcept {
    try {
        // Stays empty when upright_frame throws, since the assignment never happens; the put below
        // then still fills this frame's place in the queue.
        cv::Mat frame;
        try {
            frame = upright_frame(raw, roi);
        } catch (const std::exception& error) {
            module_logger()->warning("Alignment frame {} not taken: {}", raw.get_frame_id(),
                                     nvhw::describe(error));
        }
        queue.try_put(std::move(frame));
        frame_numbers.append(raw.get_frame_id());
    } catch (...) {
        // Out of memory: nothing more can be done on this thread; the count shows the loss.
    }
}

AlignmentAcquisition::AlignmentAcquisition(nvhw::cameras::DahengCamera& camera,
                                           std::shared_ptr<ImageQueue> queue,
                                           std::optional<TWROIParams> roi)
    : camera_(camera) {
    const auto device = camera_.device();
    gx::DataStream& stream = device->data_stream(0);
    // The callback holds what it writes to, so a callback the camera fails to drop stays safe.
    stream.register_capture_callback([queue = std::move(queue), numbers = numbers_,
                                      roi = std::move(roi)](const gx::RawImage& raw) {
        tw_align_proc(raw, *queue, *numbers, roi);
    });
    acquiring_ = true;
    try {
        device->stream_on();
    } catch (...) {
        // A destructor does not run for an object whose constructor throws, so the callback has to
        // be unregistered here.
        stop();
        throw;
    }
}

AlignmentAcquisition::~AlignmentAcquisition() {
    // Already false after finish, even one that threw, so the stream is not stopped twice.
    if (!acquiring_) return;
    try {
        stop();
    } catch (const std::exception& error) {
        camera_.logger->warning("Stopping the alignment acquisition failed: {}",
                                nvhw::describe(error));
    }
}

std::vector<std::uint64_t> AlignmentAcquisition::finish() {
    stop();
    return numbers_->list();
}

void AlignmentAcquisition::stop() {
    acquiring_ = false;
    const auto device = camera_.device();
    // A stream_off failure is held back so that the callback is unregistered first, then rethrown
    // to the caller.
    std::exception_ptr failure;
    try {
        device->stream_off();
    } catch (...) {
        failure = std::current_exception();
    }
    device->data_stream(0).unregister_capture_callback();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace lv::tw
