#pragma once
// The two threads that measure alignment frames, so that the camera's frame callback only
// has to queue each frame: the alignment worker gives each frame's table integrated colour
// and stone area, the focus worker its gradient and Laplacian sharpness.
//
// Each worker takes frames from its image queue in order and puts exactly one item per frame
// on each of its two result queues, -1 (or (-1, -1)) for a frame whose measure failed. The
// camera callback must never wait, so it offers frames with try_put: a frame that finds its
// image queue full reaches the worker as an empty frame in its place, which fails like any
// other, and so still gets its failure markers in order. A result that finds its queue full
// is likewise taken as a failure marker. Counts therefore stay aligned with the frames.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <opencv2/core/mat.hpp>
#include <stop_token>
#include <thread>

#include "lv/tw/blocking_queue.hpp"
#include "lv/tw/image_measures.hpp"

namespace lv::tw {

// Frames waiting for a worker: about a minute of frames at the alignment frame rate.
inline constexpr std::size_t IMAGE_QUEUE_CAPACITY = 2000;
// Results waiting for the alignment procedure, which reads a whole scan's after the scan.
inline constexpr std::size_t RESULT_QUEUE_CAPACITY = 100000;

class ImageQueue : public BlockingQueue<cv::Mat> {
  public:
    explicit ImageQueue(std::size_t capacity = IMAGE_QUEUE_CAPACITY)
        : BlockingQueue(capacity, cv::Mat()) {}
};

// The mark of a frame whose measure failed.
template <class T>
inline constexpr T FAILED_RESULT = T(-1);
template <>
inline constexpr GradientSharpness FAILED_RESULT<GradientSharpness>{-1, -1};

template <class T>
class ResultQueue : public BlockingQueue<T> {
  public:
    explicit ResultQueue(std::size_t capacity = RESULT_QUEUE_CAPACITY)
        : BlockingQueue<T>(capacity, FAILED_RESULT<T>) {}
};

using ColourQueue = ResultQueue<std::int64_t>;  // table integrated colour
using AreaQueue = ResultQueue<double>;          // stone contour area, pixels
using GradientSharpnessQueue = ResultQueue<GradientSharpness>;
using LaplacianSharpnessQueue = ResultQueue<double>;

// The queues between an instrument and its workers: the unit creates them on activation, the
// frame callback fills the image queues, the workers the result queues, and the alignment
// procedure reads and drains them.
struct AnalysisQueues {
    std::shared_ptr<ImageQueue> align_images = std::make_shared<ImageQueue>();
    std::shared_ptr<ImageQueue> focus_images = std::make_shared<ImageQueue>();
    std::shared_ptr<ColourQueue> int_color = std::make_shared<ColourQueue>();
    std::shared_ptr<AreaQueue> area = std::make_shared<AreaQueue>();
    std::shared_ptr<GradientSharpnessQueue> sharpness_gradient =
        std::make_shared<GradientSharpnessQueue>();
    std::shared_ptr<LaplacianSharpnessQueue> sharpness_laplacian =
        std::make_shared<LaplacianSharpnessQueue>();
};

// The focus worker's body: for each frame, get_sharpness_gradient of the stone (the largest
// blob above 90) cropped to 1.5 times its box, and get_sharpness_laplacian of it cropped to
// its box; the whole frame without a stone. Returns once `stop` is requested.
void process_focus_images(std::stop_token stop, ImageQueue& imgs_queue,
                          GradientSharpnessQueue& sharpness_gradient_queue,
                          LaplacianSharpnessQueue& sharpness_laplacian_queue);

// The alignment worker's body: for each frame, get_table_color and the area of the stone
// (the largest blob above 90), -1 and -1 without one. A frame brighter than every earlier one
// since the body started is written as a PNG to `best_image` (a failed write is logged and
// changes nothing else). Returns once `stop` is requested.
void process_align_images(std::stop_token stop, ImageQueue& imgs_queue,
                          ColourQueue& int_color_queue, AreaQueue& area_queue,
                          const std::filesystem::path& best_image);

// A worker thread, from construction to stop() or destruction.
class AnalysisWorker {
  public:
    AnalysisWorker(const AnalysisWorker&) = delete;
    AnalysisWorker& operator=(const AnalysisWorker&) = delete;

    // Lets the frame in hand be measured and its results queued, then ends the thread;
    // frames still waiting stay on the queue. Called by one thread at a time.
    void stop();

  protected:
    explicit AnalysisWorker(std::function<void(std::stop_token)> body);
    ~AnalysisWorker() = default;

  private:
    std::jthread thread_;
};

class FocusWorker : public AnalysisWorker {
  public:
    FocusWorker(std::shared_ptr<ImageQueue> imgs_queue,
                std::shared_ptr<GradientSharpnessQueue> sharpness_gradient_queue,
                std::shared_ptr<LaplacianSharpnessQueue> sharpness_laplacian_queue);
};

class AlignmentWorker : public AnalysisWorker {
  public:
    // Keeps its best colour for its life; writes alignment_output_path("best_img.png")
    // unless told another file.
    AlignmentWorker(std::shared_ptr<ImageQueue> imgs_queue,
                    std::shared_ptr<ColourQueue> int_color_queue,
                    std::shared_ptr<AreaQueue> area_queue,
                    std::filesystem::path best_image = default_best_image());

    static std::filesystem::path default_best_image();
};

}  // namespace lv::tw
