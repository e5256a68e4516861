#include "lv/tw/analysis_workers.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "nvhw/units/log_capture.hpp"
#include "reference_fixtures.hpp"

namespace lv::tw::testing {
namespace {

using namespace std::chrono_literals;

// The next `count` results, each within a generous time.
template <class T>
std::vector<T> take_results(BlockingQueue<T>& queue, std::size_t count) {
    std::vector<T> results;
    for (std::size_t i = 0; i < count; ++i) {
        const std::optional<T> result = queue.take_for(10s);
        if (!result) {
            ADD_FAILURE() << "result " << i << " of " << count << " did not come";
            break;
        }
        results.push_back(*result);
    }
    return results;
}

cv::Mat shifted(const cv::Mat& frame, int dx) {
    cv::Mat moved(frame.size(), frame.type(), cv::Scalar(20));
    frame(cv::Rect(0, 0, frame.cols - dx, frame.rows))
        .copyTo(moved(cv::Rect(dx, 0, frame.cols - dx, frame.rows)));
    return moved;
}

bool same_image(const std::filesystem::path& file, const cv::Mat& frame) {
    const cv::Mat written = cv::imread(file.string(), cv::IMREAD_UNCHANGED);
    return written.size() == frame.size() && written.type() == frame.type() &&
           cv::norm(written, frame, cv::NORM_INF) == 0;
}

// A frame every measure refuses: three channels.
const cv::Mat COLOUR_FRAME(64, 64, CV_8UC3, cv::Scalar::all(150));

class AnalysisWorkers : public nvhw::testing::LogCaptureTest {
  protected:
    AnalysisWorkers() : LogCaptureTest("lvs.lv.tw.analysis_workers") {}

    void SetUp() override {
        LogCaptureTest::SetUp();
        folder = std::filesystem::temp_directory_path() /
                 ("lv_tw_workers_" + std::to_string(::getpid()) + "_" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder);
        best_image = folder / "best_img.png";
    }
    void TearDown() override {
        std::filesystem::remove_all(folder);
        LogCaptureTest::TearDown();
    }

    // Every fixture frame, each followed by one that every measure refuses; their cases.
    std::vector<nlohmann::json> queue_fixture_frames_and_failing_ones() {
        const std::vector<nlohmann::json> frames = cases("frames");
        for (const auto& c : frames) {
            images->put(read_frame(c.at("name")));
            images->put(COLOUR_FRAME);
        }
        return frames;
    }

    std::unique_ptr<AlignmentWorker> start_alignment_worker() {
        return std::make_unique<AlignmentWorker>(images, colours, areas, best_image);
    }

    std::filesystem::path folder;
    std::filesystem::path best_image;
    std::shared_ptr<ImageQueue> images = std::make_shared<ImageQueue>();
    std::shared_ptr<ColourQueue> colours = std::make_shared<ColourQueue>();
    std::shared_ptr<AreaQueue> areas = std::make_shared<AreaQueue>();
};

// ---- one result per frame, in order ----

TEST_F(AnalysisWorkers, FocusWorkerGivesTheRenditionsResultForEveryFrameInOrder) {
    auto gradients = std::make_shared<GradientSharpnessQueue>();
    auto laplacians = std::make_shared<LaplacianSharpnessQueue>();
    const std::vector<nlohmann::json> frames = queue_fixture_frames_and_failing_ones();
    FocusWorker worker(images, gradients, laplacians);

    const auto gradient_results = take_results(*gradients, 2 * frames.size());
    const auto laplacian_results = take_results(*laplacians, 2 * frames.size());
    ASSERT_EQ(gradient_results.size() + laplacian_results.size(), 4 * frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const std::string name = frames[i].at("name");
        const nlohmann::json& reference = frames[i].at("focus");
        expect_close(gradient_results[2 * i].selected, real(reference.at("gradient")[0]), name);
        expect_close(gradient_results[2 * i].all, real(reference.at("gradient")[1]), name);
        expect_close(laplacian_results[2 * i], reference.at("laplacian"), name);
        EXPECT_EQ(gradient_results[2 * i + 1], FAILED_RESULT<GradientSharpness>)
            << "after " << name;
        EXPECT_EQ(laplacian_results[2 * i + 1], -1) << "after " << name;
    }
    EXPECT_EQ(gradients->size(), 0u);
    EXPECT_EQ(laplacians->size(), 0u);
}

TEST_F(AnalysisWorkers, AlignmentWorkerGivesTheRenditionsResultForEveryFrameInOrder) {
    const std::vector<nlohmann::json> frames = queue_fixture_frames_and_failing_ones();
    const auto worker = start_alignment_worker();

    const auto colour_results = take_results(*colours, 2 * frames.size());
    const auto area_results = take_results(*areas, 2 * frames.size());
    ASSERT_EQ(colour_results.size() + area_results.size(), 4 * frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const std::string name = frames[i].at("name");
        const nlohmann::json& reference = frames[i].at("alignment");
        EXPECT_EQ(colour_results[2 * i], reference.at("colour").get<std::int64_t>()) << name;
        EXPECT_EQ(area_results[2 * i], reference.at("area").get<double>()) << name;
        EXPECT_EQ(colour_results[2 * i + 1], -1) << "after " << name;
        EXPECT_EQ(area_results[2 * i + 1], -1) << "after " << name;
    }
    worker->stop();
    EXPECT_TRUE(log->contains("DEBUG||Error processing alignment image."));
    EXPECT_EQ(colours->size(), 0u);
}

TEST_F(AnalysisWorkers, AFrameThatFindsItsQueueFullStillGetsItsMarkersInItsPlace) {
    const cv::Mat sharp = read_frame("sharp_disc");
    const cv::Mat blurred = read_frame("blurred_disc");
    images = std::make_shared<ImageQueue>(2);
    auto focus_images = std::make_shared<ImageQueue>(2);
    auto gradients = std::make_shared<GradientSharpnessQueue>();
    auto laplacians = std::make_shared<LaplacianSharpnessQueue>();
    for (const auto& queue : {images, focus_images}) {
        EXPECT_TRUE(queue->try_put(sharp));
        EXPECT_TRUE(queue->try_put(blurred));
        EXPECT_FALSE(queue->try_put(sharp));  // the workers have not started yet
    }
    const auto alignment = start_alignment_worker();
    FocusWorker focus(focus_images, gradients, laplacians);
    const std::int64_t sharp_colour = 901400;
    const std::int64_t blurred_colour = 870104;
    EXPECT_EQ(take_results(*colours, 3),
              (std::vector<std::int64_t>{sharp_colour, blurred_colour, -1}));
    EXPECT_EQ(take_results(*areas, 3), (std::vector<double>{4400, 4592, -1}));
    const auto gradient_results = take_results(*gradients, 3);
    ASSERT_EQ(gradient_results.size(), 3u);
    EXPECT_NE(gradient_results[0], FAILED_RESULT<GradientSharpness>);
    EXPECT_NE(gradient_results[1], FAILED_RESULT<GradientSharpness>);
    EXPECT_EQ(gradient_results[2], FAILED_RESULT<GradientSharpness>);
    EXPECT_EQ(take_results(*laplacians, 3).back(), -1);

    // Later frames keep their own results.
    images->put(blurred);
    EXPECT_EQ(take_results(*colours, 1), (std::vector<std::int64_t>{blurred_colour}));
}

// ---- the best image ----

TEST_F(AnalysisWorkers, TheBestImageIsWrittenOnlyWhenAFrameBeatsEveryEarlierOneAlsoAcrossScans) {
    const cv::Mat brightest = read_frame("hexagon_stone");  // colour 983836
    const cv::Mat dim = read_frame("blurred_disc");         // 870104
    const cv::Mat middle = read_frame("sharp_disc");        // 901400
    const auto worker = start_alignment_worker();

    for (const cv::Mat& frame : {dim, brightest, shifted(brightest, 3), dim}) images->put(frame);
    EXPECT_EQ(take_results(*colours, 4).size(), 4u);
    // The next scan drains the queues; its frames beat the scan's own but not the earlier one.
    colours->drain();
    areas->drain();
    images->put(middle);
    EXPECT_EQ(take_results(*colours, 1), (std::vector<std::int64_t>{901400}));
    worker->stop();
    EXPECT_TRUE(same_image(best_image, brightest));
    EXPECT_FALSE(std::filesystem::exists(folder / "best_img.png.partial"));

    // A new worker starts with no best.
    const auto next_worker = start_alignment_worker();
    images->put(dim);
    take_results(*colours, 1);
    next_worker->stop();
    EXPECT_TRUE(same_image(best_image, dim));
}

TEST_F(AnalysisWorkers, AFailedBestImageWriteIsLoggedAndChangesNoResult) {
    best_image = folder / "missing" / "best_img.png";
    const auto worker = start_alignment_worker();
    for (const char* name : {"blurred_disc", "hexagon_stone", "sharp_disc"})
        images->put(read_frame(name));
    EXPECT_EQ(take_results(*colours, 3), (std::vector<std::int64_t>{870104, 983836, 901400}));
    EXPECT_EQ(take_results(*areas, 3), (std::vector<double>{4592, 5319, 4400}));
    worker->stop();
    EXPECT_EQ(colours->size(), 0u);
    EXPECT_EQ(areas->size(), 0u);
    EXPECT_EQ(log->count("WARNING||Unable to write the best alignment image"), 2u);
}

// ---- stopping ----

TEST_F(AnalysisWorkers, AWorkerWaitingForFramesStopsAtOnce) {
    const auto started = std::chrono::steady_clock::now();
    auto alignment = start_alignment_worker();
    FocusWorker focus(images, std::make_shared<GradientSharpnessQueue>(),
                      std::make_shared<LaplacianSharpnessQueue>());
    std::this_thread::sleep_for(20ms);
    alignment->stop();
    alignment->stop();
    focus.stop();
    alignment.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    // Frames that come after the stop stay for the next worker.
    images->put(read_frame("sharp_disc"));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(images->size(), 1u);
}

}  // namespace
}  // namespace lv::tw::testing
