// Time per frame of the Quellmark preview processing against its floor, the bare area
// resize of the same frame, single-threaded and with OpenCV's default threads.
//
//     ql_preview_bench [benchmark flags] FRAME.png...

#include <benchmark/benchmark.h>

#include <memory>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <string>

#include "../frame_arguments.hpp"
#include "lv/ql/preview_proc.hpp"
#include "sim/camera_simulator.hpp"

namespace {

int default_threads = 0;

void with_threads(benchmark::State& state) {
    cv::setNumThreads(state.range(0) == 0 ? default_threads : static_cast<int>(state.range(0)));
}

void resize_floor(benchmark::State& state, const cv::Mat& frame) {
    with_threads(state);
    for (auto _ : state) {
        cv::Mat preview;
        cv::resize(frame, preview, {frame.cols / 4, frame.rows / 4}, 0, 0, cv::INTER_AREA);
        benchmark::DoNotOptimize(preview.data);
    }
}

void preview_proc(benchmark::State& state, const cv::Mat& frame) {
    with_threads(state);
    const gx::RawImage raw(0, gx::FrameStatus::SUCCESS, std::make_shared<const cv::Mat>(frame));
    const auto cache = std::make_shared<nvhw::cameras::StreamCache>();
    const auto flags = std::make_shared<lv::ql::QLPreviewFlags>();
    for (auto _ : state) lv::ql::ql_preview_proc(raw, cache, flags);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const auto frames =
        bench::frames_from_arguments(argc, argv, "ql_preview_bench [benchmark flags] FRAME.png...");
    sim::install_camera_simulator();  // the camera SDK that frame handling requires
    default_threads = cv::getNumThreads();

    for (const auto& [size, frame] : frames) {
        // Argument: OpenCV threads, 0 for its default.
        benchmark::RegisterBenchmark(("floor/" + size).c_str(),
                                     [frame](auto& s) { resize_floor(s, *frame); })
            ->Arg(1)
            ->Arg(0)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("ql_preview_proc/" + size).c_str(),
                                     [frame](auto& s) { preview_proc(s, *frame); })
            ->Arg(1)
            ->Arg(0)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
