/*
 * Measures queued camera frames on worker threads. Each worker runs a loop that takes a frame,
 * measures it in a function that turns failure into marker values, and offers one result to each
 * of two queues, so the results can be matched to frames by position. The alignment loop also
 * keeps the brightest frame so far on disk. A stop request ends the wait for a frame and with it
 * the loop, and the thread shares ownership of the queues it uses.
 */
#include "lv/tw/analysis_workers.hpp"

#include <fstream>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "lv/contours.hpp"
#include "lv/image_encoding.hpp"
#include "lv/tw/alignment_output.hpp"
#include "nvhw/describe.hpp"
#include "nvhw/logging.hpp"

namespace lv::tw {
namespace {

constexpr double STONE_THRESHOLD = 90;
constexpr double GRADIENT_CROP = 1.5;
constexpr int BEST_IMAGE_PNG_LEVEL = 1;  // fastest: it may be written many times in a scan

std::shared_ptr<nvhw::Logger> logger() { return nvhw::get_logger("lvs.lv.tw.analysis_workers"); }

// Makes the empty frame that stands for one lost to a full queue throw, so that it takes the same
// path to the failure markers as a measure that fails.
void require_frame(const cv::Mat& frame) {
    if (frame.empty()) throw std::runtime_error("No frame: it found its image queue full");
}

// The defaults are the failure markers, so returning {} reports a failed frame.
struct FocusMeasures {
    GradientSharpness gradient = FAILED_RESULT<GradientSharpness>;
    double laplacian = FAILED_RESULT<double>;
};

// Each step of a frame is taken whole: its measures, or the failure markers when any step
// fails. (Returned from both branches: g++ 12 at -O1 and above loses a marker set before a
// throwing assignment.)
FocusMeasures measure_focus(const cv::Mat& frame) noexcept {
    // The function is noexcept, so an exception leaving it would terminate the program; hence the
    // handler for everything, OpenCV's errors included.
    try {
        require_frame(frame);
        // Found once and passed to both crops, so both measures refer to the same contour.
        const std::optional<Contour> stone = get_largest_cnt(frame, STONE_THRESHOLD);
        // The gradient gets a crop of 1.5 times the stone's box, the Laplacian the box itself. If
        // either throws, neither value is kept.
        return {get_sharpness_gradient(
                    crop_to_largest_cnt(frame, STONE_THRESHOLD, GRADIENT_CROP, stone)),
                get_sharpness_laplacian(crop_to_largest_cnt(frame, STONE_THRESHOLD, 1, stone))};
    } catch (...) {
        logger()->debug("Error processing focus image.\n{}",
                        nvhw::describe(std::current_exception()));
        return {};
    }
}

struct AlignmentMeasures {
    std::int64_t colour = FAILED_RESULT<std::int64_t>;
    double area = FAILED_RESULT<double>;
};

AlignmentMeasures measure_alignment(const cv::Mat& frame) noexcept {
    try {
        require_frame(frame);
        const std::optional<Contour> stone = get_largest_cnt(frame, STONE_THRESHOLD);
        // A frame without a stone is an ordinary result: it gets the markers but no log line.
        if (!stone) return {};
        return {get_table_color(frame, *stone), cv::contourArea(*stone)};
    } catch (...) {
        logger()->debug("Error processing alignment image.\n{}",
                        nvhw::describe(std::current_exception()));
        return {};
    }
}

// Replaces the file whole, so that a reader never finds half an image.
void write_best_image(const cv::Mat& frame, const std::filesystem::path& path) {
    // The partial file lies beside the target, as best_img.png.partial for best_img.png, so the
    // rename stays in one directory and replaces the old image in one step.
    std::filesystem::path partial = path;
    partial += ".partial";
    try {
        const std::vector<unsigned char> png = encode_png(frame, BEST_IMAGE_PNG_LEVEL);
        {
            // The inner block closes the file before it is renamed.
            std::ofstream out;
            // Streams do not throw by default; with this a failed open or write reaches the
            // handler below and the rename is not made.
            out.exceptions(std::ios::failbit | std::ios::badbit);
            out.open(partial, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(png.data()),
                      static_cast<std::streamsize>(png.size()));
        }
        std::filesystem::rename(partial, path);
    } catch (const std::exception& error) {
        // The error_code overload keeps a failed removal, for instance when the file was never
        // created, from throwing out of the handler.
        std::error_code ignored;
        std::filesystem::remove(partial, ignored);
        logger()->warning("Unable to write the best alignment image {}: {}", path.string(),
                          nvhw::describe(error));
    }
}

}  // namespace

void process_focus_images(std::stop_token stop, ImageQueue& imgs_queue,
                          GradientSharpnessQueue& sharpness_gradient_queue,
                          LaplacianSharpnessQueue& sharpness_laplacian_queue) {
    // The condition tests the optional, not the image: an empty frame still enters the loop and
    // gets its markers, and only a take that yields nothing ends it.
    while (const std::optional<cv::Mat> frame = imgs_queue.take(stop)) {
        const FocusMeasures measures = measure_focus(*frame);
        sharpness_gradient_queue.try_put(measures.gradient);
        sharpness_laplacian_queue.try_put(measures.laplacian);
    }
}

void process_align_images(std::stop_token stop, ImageQueue& imgs_queue,
                          ColourQueue& int_color_queue, AreaQueue& area_queue,
                          const std::filesystem::path& best_image) {
    // Starting at 0 keeps the -1 marker from ever counting as best. Colours 5, 3, 9, 9 write the
    // image twice, for 5 and the first 9, since an equal colour does not replace it. The value is
    // local, so a new worker starts afresh and may overwrite an earlier worker's image.
    std::int64_t best_colour = 0;
    while (const std::optional<cv::Mat> frame = imgs_queue.take(stop)) {
        const AlignmentMeasures measures = measure_alignment(*frame);
        // Results are queued before the PNG is written, so encoding and disk time do not hold back
        // this frame's measures.
        int_color_queue.try_put(measures.colour);
        area_queue.try_put(measures.area);
        if (measures.colour > best_colour) {
            best_colour = measures.colour;
            write_best_image(*frame, best_image);
        }
    }
}

// The thread starts here, and jthread hands the body its own stop token. The body must own what it
// uses, because it runs while the derived constructor is still to finish.
AnalysisWorker::AnalysisWorker(std::function<void(std::stop_token)> body)
    : thread_(std::move(body)) {}

// The request comes before the join, which would otherwise wait on a loop that has no reason to
// end. A second call finds nothing to join and returns.
void AnalysisWorker::stop() {
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
}

// The lambda holds the shared pointers itself, so the queues outlive the thread even if their
// other owners let go first.
FocusWorker::FocusWorker(std::shared_ptr<ImageQueue> imgs_queue,
                         std::shared_ptr<GradientSharpnessQueue> sharpness_gradient_queue,
                         std::shared_ptr<LaplacianSharpnessQueue> sharpness_laplacian_queue)
    : AnalysisWorker([images = std::move(imgs_queue),
                      gradient = std::move(sharpness_gradient_queue),
                      laplacian = std::move(sharpness_laplacian_queue)](std::stop_token stop) {
          process_focus_images(stop, *images, *gradient, *laplacian);
      }) {}

AlignmentWorker::AlignmentWorker(std::shared_ptr<ImageQueue> imgs_queue,
                                 std::shared_ptr<ColourQueue> int_color_queue,
                                 std::shared_ptr<AreaQueue> area_queue,
                                 std::filesystem::path best_image)
    : AnalysisWorker([images = std::move(imgs_queue), colours = std::move(int_color_queue),
                      areas = std::move(area_queue),
                      best = std::move(best_image)](std::stop_token stop) {
          process_align_images(stop, *images, *colours, *areas, best);
      }) {}

// Static because it supplies a constructor's default argument, before there is an object.
std::filesystem::path AlignmentWorker::default_best_image() {
    return alignment_output_path("best_img.png");
}

}  // namespace lv::tw
