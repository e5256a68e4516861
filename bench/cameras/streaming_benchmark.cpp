#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "nvhw/cameras/daheng.hpp"
#include "nvhw/cameras/daheng_camera.hpp"
#include "sim/camera_simulator.hpp"

namespace {

constexpr double FRAMES_PER_SECOND = 10.0;

double process_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

sim::CameraSimulator& simulator() {
    static const auto installed = sim::install_camera_simulator();
    return *installed;
}

// What the scene does while the camera streams: each frame may change it for the next.
enum class Motion { STILL, TILTING, MOVING };

// The default stream callback (update_stream_image into the camera's cache), counting frames.
class CountingCallback {
  public:
    CountingCallback(std::shared_ptr<nvhw::cameras::StreamCache> cache,
                     std::shared_ptr<sim::Scene> scene, Motion motion)
        : cache_(std::move(cache)), scene_(std::move(scene)), motion_(motion) {}

    void operator()(const gx::RawImage& raw) {
        nvhw::cameras::update_stream_image(raw, cache_);
        const bool odd = raw.get_frame_id() % 2 == 1;
        if (motion_ == Motion::TILTING) scene_->set_tilt({odd ? 0.5 : 0.0, 0.0});
        if (motion_ == Motion::MOVING)
            scene_->modify([&](sim::StoneScene& s) { s.center.x += odd ? 1 : -1; });
        std::lock_guard lock(mutex_);
        ++frames_;
        arrived_.notify_all();
    }

    void wait_for_more(int count) {
        std::unique_lock lock(mutex_);
        const long target = frames_ + count;
        arrived_.wait(lock, [&] { return frames_ >= target; });
    }

  private:
    std::shared_ptr<nvhw::cameras::StreamCache> cache_;
    std::shared_ptr<sim::Scene> scene_;
    Motion motion_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    long frames_ = 0;
};

// Each iteration is one second of streaming; the counter "cores" is the process CPU time
// spent per second of it.
void streaming(benchmark::State& state, cv::Size sensor, Motion motion) {
    simulator().remove_all_cameras();
    const auto simulated = simulator().add_camera({.serial_number = "BENCH-1", .sensor = sensor});
    nvhw::cameras::DahengCamera camera("BENCH-1");
    auto counter =
        std::make_shared<CountingCallback>(camera.frame_cache(), simulated->scene(), motion);
    camera.streaming_on([counter](const gx::RawImage& raw) { (*counter)(raw); }, FRAMES_PER_SECOND);
    counter->wait_for_more(2);  // past the first frame's drawing

    const double cpu_before = process_cpu_seconds();
    const auto wall_before = std::chrono::steady_clock::now();
    for (auto _ : state) counter->wait_for_more(static_cast<int>(FRAMES_PER_SECOND));
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - wall_before;
    state.counters["cores"] = (process_cpu_seconds() - cpu_before) / wall.count();
    camera.streaming_off();
}

const bool registered = [] {
    const struct {
        const char* name;
        cv::Size sensor;
        Motion motion;
    } cases[] = {
        {"streaming/still/1600x1200", {1600, 1200}, Motion::STILL},
        {"streaming/tilting/1600x1200", {1600, 1200}, Motion::TILTING},
        {"streaming/moving/1600x1200", {1600, 1200}, Motion::MOVING},
        {"streaming/still/5472x3648", {5472, 3648}, Motion::STILL},
        {"streaming/tilting/5472x3648", {5472, 3648}, Motion::TILTING},
        {"streaming/moving/5472x3648", {5472, 3648}, Motion::MOVING},
    };
    for (const auto& c : cases) {
        benchmark::RegisterBenchmark(c.name, streaming, c.sensor, c.motion)
            ->Iterations(3)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

}  // namespace
