// Time per frame of the Quellmark preview processing against its floor, the bare area
// resize of the same frame, single-threaded and with OpenCV's default threads.
//
//     ql_preview_bench [benchmark flags] FRAME.png...

#include <benchmark/benchmark.h>

#include <iostream>
#include <memory>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>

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
    if (argc < 2) {
        std::cerr << "usage: ql_preview_bench [benchmark flags] FRAME.png...\n";
        return 2;
    }
    sim::install_camera_simulator();  // the camera SDK that frame handling requires
    default_threads = cv::getNumThreads();

    for (int i = 1; i < argc; ++i) {
        const auto frame = std::make_shared<cv::Mat>(cv::imread(argv[i], cv::IMREAD_GRAYSCALE));
        if (frame->empty()) {
            std::cerr << "cannot read " << argv[i] << '\n';
            return 2;
        }
        const std::string size = std::to_string(frame->cols) + "x" + std::to_string(frame->rows);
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
