#include <benchmark/benchmark.h>

#include <functional>
#include <string>

#include "sim/scene_renderer.hpp"

namespace {

const cv::Size SENSORS[] = {{1600, 1200}, {5472, 3648}};

std::string size_name(cv::Size size) {
    return std::to_string(size.width) + "x" + std::to_string(size.height);
}

// What changes between two frames, and so which stages the renderer has to redo.
struct Change {
    const char* name;
    std::function<void(sim::StoneScene&, sim::SensorReadout&, bool odd)> apply;
};

const Change CHANGES[] = {
    {"still", [](sim::StoneScene&, sim::SensorReadout&, bool) {}},
    {"exposure", [](sim::StoneScene&, sim::SensorReadout& r,
                    bool odd) { r.exposure_time = odd ? 9000 : 10000; }},
    {"tilt", [](sim::StoneScene& s, sim::SensorReadout&, bool odd) { s.tilt.x = odd ? 0.5 : 0.0; }},
    {"focus", [](sim::StoneScene& s, sim::SensorReadout&, bool odd) { s.focus = odd ? 1.0 : 1.5; }},
    {"stone_moved",
     [](sim::StoneScene& s, sim::SensorReadout&, bool odd) { s.center.x += odd ? 1 : -1; }},
};

void render(benchmark::State& state, cv::Size sensor, const Change& change) {
    sim::SceneRenderer renderer;
    sim::StoneScene scene;
    scene.center = {sensor.width / 2.0, sensor.height / 2.0};
    scene.radius = sensor.height / 5.0;
    sim::SensorReadout readout;
    readout.sensor = sensor;
    renderer.render(scene, readout);
    bool odd = false;
    for (auto _ : state) {
        change.apply(scene, readout, odd = !odd);
        benchmark::DoNotOptimize(renderer.render(scene, readout));
    }
}

void copy(benchmark::State& state, cv::Size sensor) {
    const cv::Mat frame(sensor, CV_8UC1, cv::Scalar(10));
    cv::Mat target;
    for (auto _ : state) {
        frame.copyTo(target);
        benchmark::DoNotOptimize(target.data);
    }
}

const bool registered = [] {
    for (const cv::Size sensor : SENSORS) {
        benchmark::RegisterBenchmark(("copy/" + size_name(sensor)).c_str(), copy, sensor)
            ->Unit(benchmark::kMillisecond)
            ->MeasureProcessCPUTime();
        for (const Change& change : CHANGES) {
            benchmark::RegisterBenchmark(
                ("render/" + std::string(change.name) + "/" + size_name(sensor)).c_str(), render,
                sensor, change)
                ->Unit(benchmark::kMillisecond)
                ->MeasureProcessCPUTime();
        }
    }
    return true;
}();

}  // namespace
