#pragma once
// The frames of a matrix scan or an autofocus sweep: while the camera acquires, one frame per
// trigger pulse of the controller, the frame callback turns each frame upright, crops it to
// the region of interest and queues it for an analysis worker, and notes its number so that
// the procedure can pair the worker's results with the controller's samples.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "gx/raw_image.hpp"
#include "lv/tw/analysis_workers.hpp"
#include "lv/tw/tw_params.hpp"
#include "nvhw/cameras/daheng_camera.hpp"

namespace lv::tw {

// The camera's numbers of the frames of one pass, in the order queued.
class FrameNumbers {
  public:
    void append(std::uint64_t number);
    std::vector<std::uint64_t> list() const;

  private:
    mutable std::mutex mutex_;
    std::vector<std::uint64_t> numbers_;
};

// The frame callback of scans and sweeps, on the camera's acquisition thread: the frame turned
// a quarter turn counter-clockwise and cropped to `roi` goes on `queue`, and its number on
// `frame_numbers`. It never waits and never throws: a frame it cannot take (incomplete, or
// one that fails to turn or crop) is queued as the empty frame the workers fail, and still
// counted, so the results stay in step with the numbers.
void tw_align_proc(const gx::RawImage& raw, ImageQueue& queue, FrameNumbers& frame_numbers,
                   const std::optional<TWROIParams>& roi = std::nullopt) noexcept;

// The acquisition of one pass: construction registers tw_align_proc on the camera's first
// data stream and starts acquisition; finish (or, on the way out of a failed pass, the
// destructor) stops it and unregisters the callback.
class AlignmentAcquisition {
  public:
    AlignmentAcquisition(nvhw::cameras::DahengCamera& camera, std::shared_ptr<ImageQueue> queue,
                         std::optional<TWROIParams> roi);
    ~AlignmentAcquisition();
    AlignmentAcquisition(const AlignmentAcquisition&) = delete;
    AlignmentAcquisition& operator=(const AlignmentAcquisition&) = delete;

    // Stops acquisition and the callback; the numbers of the frames it queued.
    std::vector<std::uint64_t> finish();

  private:
    void stop();

    nvhw::cameras::DahengCamera& camera_;
    const std::shared_ptr<FrameNumbers> numbers_ = std::make_shared<FrameNumbers>();
    bool acquiring_ = false;
};

}  // namespace lv::tw
