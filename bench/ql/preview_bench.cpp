// Time per frame of the Quellmark preview processing against its floor, the bare area
// resize of the same frame, single-threaded and with OpenCV's default threads.
//
//     ql_preview_bench [benchmark flags] FRAME.png...

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "../frame_arguments.hpp"
#include "lv/ql/preview_proc.hpp"
#include "sim/camera_simulator.hpp"

namespace {

int default_threads = 0;

void with_threads(benchmark::State& state) {
    cv::setNumThreads(state.range(0) == 0 ? default_threads : static_cast<int>(state.range(0)));
}

double median(std::vector<double> values) {
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

// Each iteration runs the floor and the processing of the frame back to back, in turns first,
// so that both meet the machine in the same state (a busy machine slows them alike); the
// median milliseconds of each are reported as counters.
void preview_against_floor(benchmark::State& state, const cv::Mat& frame) {
    with_threads(state);
    const gx::RawImage raw(0, gx::FrameStatus::SUCCESS, std::make_shared<const cv::Mat>(frame));
    const auto cache = std::make_shared<nvhw::cameras::StreamCache>();
    const auto flags = std::make_shared<lv::ql::QLPreviewFlags>();
    const auto floor = [&] {
        cv::Mat preview;
        cv::resize(frame, preview, {frame.cols / 4, frame.rows / 4}, 0, 0, cv::INTER_AREA);
        benchmark::DoNotOptimize(preview.data);
    };
    const auto proc = [&] { lv::ql::ql_preview_proc(raw, cache, flags); };
    const auto milliseconds = [](auto&& run) {
        const auto start = std::chrono::steady_clock::now();
        run();
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count();
    };
    std::vector<double> floor_ms;
    std::vector<double> proc_ms;
    for (auto _ : state) {
        if (floor_ms.size() % 2 == 0) {
            floor_ms.push_back(milliseconds(floor));
            proc_ms.push_back(milliseconds(proc));
        } else {
            proc_ms.push_back(milliseconds(proc));
            floor_ms.push_back(milliseconds(floor));
        }
    }
    state.counters["floor_ms"] = median(floor_ms);
    state.counters["proc_ms"] = median(proc_ms);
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
        benchmark::RegisterBenchmark(("ql_preview_proc/" + size).c_str(),
                                     [frame](auto& s) { preview_against_floor(s, *frame); })
            ->Arg(1)
            ->Arg(0)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
