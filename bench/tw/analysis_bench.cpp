// Frames per second of the two analysis workers, each frame through its image queue and its
// result queues, with OpenCV on one thread: the worker's thread is the one busy core.
//
//     tw_analysis_bench [benchmark flags] FRAME.png...

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <opencv2/core/utility.hpp>
#include <string>

#include "../frame_arguments.hpp"
#include "lv/tw/analysis_workers.hpp"

namespace {

// Frames in flight per round: enough to keep the worker from waiting for the next one.
constexpr int FRAMES_PER_ROUND = 64;

template <class Worker, class FirstQueue, class SecondQueue>
void run_worker(benchmark::State& state, const cv::Mat& frame, Worker& worker,
                lv::tw::ImageQueue& images, FirstQueue& first, SecondQueue& second) {
    for (auto _ : state) {
        for (int i = 0; i < FRAMES_PER_ROUND; ++i) images.put(frame);
        for (int i = 0; i < FRAMES_PER_ROUND; ++i) {
            benchmark::DoNotOptimize(first.take());
            benchmark::DoNotOptimize(second.take());
        }
    }
    worker.stop();
    state.SetItemsProcessed(state.iterations() * FRAMES_PER_ROUND);
}

void focus_worker(benchmark::State& state, const cv::Mat& frame) {
    const auto images = std::make_shared<lv::tw::ImageQueue>();
    const auto gradients = std::make_shared<lv::tw::GradientSharpnessQueue>();
    const auto laplacians = std::make_shared<lv::tw::LaplacianSharpnessQueue>();
    lv::tw::FocusWorker worker(images, gradients, laplacians);
    run_worker(state, frame, worker, *images, *gradients, *laplacians);
}

void alignment_worker(benchmark::State& state, const cv::Mat& frame,
                      const std::filesystem::path& best_image) {
    const auto images = std::make_shared<lv::tw::ImageQueue>();
    const auto colours = std::make_shared<lv::tw::ColourQueue>();
    const auto areas = std::make_shared<lv::tw::AreaQueue>();
    lv::tw::AlignmentWorker worker(images, colours, areas, best_image);
    run_worker(state, frame, worker, *images, *colours, *areas);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const auto frames = bench::frames_from_arguments(
        argc, argv, "tw_analysis_bench [benchmark flags] FRAME.png...");
    cv::setNumThreads(1);
    const std::filesystem::path best_image =
        std::filesystem::temp_directory_path() /
        ("tw_analysis_bench_" + std::to_string(::getpid()) + ".png");

    for (const auto& [size, frame] : frames) {
        benchmark::RegisterBenchmark(("focus_worker/" + size).c_str(),
                                     [frame](auto& s) { focus_worker(s, *frame); })
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(
            ("alignment_worker/" + size).c_str(),
            [frame, best_image](auto& s) { alignment_worker(s, *frame, best_image); })
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove(best_image);
}
