// A whole alignment (locating scan, refining scan, autofocus sweep) on the simulated instrument
// at its real speeds, with the instrument's own link timings: the wall time against the time
// the axes spend moving (the floor no procedure can beat), and the process's CPU meanwhile.
//   alignment_bench [runs]   (goals: within 10 % of the floor, under half a core)
//
// The process holds the simulator too (the camera rendering every frame, the controller), so
// its CPU is an upper bound of the service's.

#include <fmt/format.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <opencv2/core.hpp>
#include <thread>
#include <vector>

#include "lv/exposure.hpp"
#include "lv/tw/alignment.hpp"
#include "lv/tw/alignment_output.hpp"
#include "sim/camera_simulator.hpp"
#include "sim/motion_controller.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr double BASE_EXPOSURE = 20000;
const cv::Size SENSOR{1280, 1024};

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return double(t.tv_sec) + double(t.tv_usec) * 1e-6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// How long any axis of the controller moves, looked at every few milliseconds.
class MotionClock {
  public:
    explicit MotionClock(const sim::MotionController& controller)
        : thread_([this, &controller](std::stop_token stop) {
              auto last = Clock::now();
              while (!stop.stop_requested()) {
                  std::this_thread::sleep_for(2ms);
                  const auto now = Clock::now();
                  const auto axes = controller.state().axes;
                  if (axes.x.moving || axes.y.moving || axes.z.moving)
                      moving_ += (now - last).count();
                  last = now;
              }
          }) {}

    double seconds() const {
        return std::chrono::duration<double>(Clock::duration(moving_)).count();
    }

  private:
    std::atomic<Clock::rep> moving_ = 0;
    std::jthread thread_;
};

struct Run {
    double wall, floor, cpu;
    std::uint64_t packets, motions;  // written by the link during the alignment; of them moves
    std::vector<std::pair<std::string, double>> stages;  // each message, seconds from the start
    sim::motion::Positions end;
};

Run align_once(int run) {
    const std::string sn = "SIMTWBENCH" + std::to_string(run);
    const auto sim_camera =
        sim::install_camera_simulator()->add_camera({.serial_number = sn, .sensor = SENSOR});
    sim_camera->scene()->modify([](sim::StoneScene& scene) {
        sim::shape_for_alignment(scene, SENSOR);
        scene.reference_exposure = BASE_EXPOSURE;
        scene.aligned_tilt = {6.5, -4};
        scene.best_focus = 21.5;
    });
    sim::MotionController controller({}, sim_camera);  // the real speeds
    nvhw::cameras::DahengCamera camera(sn);
    lv::tw::ArduinoCOM arduino(controller.path());
    lv::tw::AnalysisQueues queues;
    lv::tw::FocusWorker focus(queues.focus_images, queues.sharpness_gradient,
                              queues.sharpness_laplacian);
    lv::tw::AlignmentWorker alignment(queues.align_images, queues.int_color, queues.area);
    arduino.send_packet({{"bon", 0}});
    camera.feature("ExposureTime").set(lv::get_scaled_exposure(BASE_EXPOSURE, "diamond"));

    Run result{};
    std::mutex stages_mutex;
    const auto start = Clock::now();
    lv::tw::AlignmentContext context{.camera = camera,
                                     .arduino = arduino,
                                     .queues = queues,
                                     .model_name = "K58640",
                                     .hardware_exposure = BASE_EXPOSURE,
                                     .stone_type = "diamond",
                                     .roi = std::nullopt,
                                     .set_message =
                                         [&](const std::string& message) {
                                             std::lock_guard lock(stages_mutex);
                                             result.stages.emplace_back(message, since(start));
                                         },
                                     .capture_image =
                                         [&] {
                                             const auto image = camera.capture_image();
                                             if (!image) throw std::runtime_error("no user image");
                                             cv::Mat turned;
                                             cv::rotate(*image, turned,
                                                        cv::ROTATE_90_COUNTERCLOCKWISE);
                                             return turned;
                                         },
                                     .stop_requested = [] { return false; }};

    const auto packets_before = controller.state().packets_read;
    const double cpu_start = cpu_seconds();
    {
        const MotionClock motion(controller);
        lv::tw::align(context);
        result.floor = motion.seconds();
    }
    result.wall = since(start);
    result.cpu = cpu_seconds() - cpu_start;
    const auto state = controller.state();
    result.packets = state.packets_read - packets_before;
    for (const auto& packet : state.packets) {
        const bool move = packet.starts_with(R"({"xr")") || packet.starts_with(R"({"zr")") ||
                          packet == R"({"m_scan":1.0})";
        result.motions += move ? 1 : 0;
    }
    result.end = {state.axes.x.position, state.axes.y.position, state.axes.z.position};
    sim::install_camera_simulator()->remove_camera(sn);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 1;
    const auto output = std::filesystem::temp_directory_path() /
                        ("lv-alignment-bench-" + std::to_string(::getpid()));
    lv::tw::set_alignment_output_directory(output);
    for (int run = 0; run < runs; ++run) {
        const Run r = align_once(run);
        fmt::print(
            "alignment {}: {:.2f} s against {:.2f} s of motion: {:+.1f} % over the floor"
            " (goal < 10 %); {:.2f} s of CPU: {:.2f} of a core (goal < 0.5)\n",
            run + 1, r.wall, r.floor, 100 * (r.wall / r.floor - 1), r.cpu, r.cpu / r.wall);
        // What the link waits for by design: 0.1 s after each packet and 0.05 s after each
        // reply; for each motion the controller's start delay (the pause after its packet runs
        // within it) and the 0.2 s before the flush that ends its wait.
        const double replies = double(r.packets - r.motions);
        const double protocol = 0.1 * replies + 0.05 * replies + (0.25 + 0.2) * double(r.motions);
        fmt::print(
            "  {} packets, {} of them motions: {:.2f} s of the link's fixed pauses, {:.2f} s"
            " of the rest\n",
            r.packets, r.motions, protocol, r.wall - r.floor - protocol);
        for (const auto& [message, at] : r.stages) fmt::print("  {:6.2f} s  {}\n", at, message);
        fmt::print("  ended at x {:.3f}, y {:.3f}, z {:.2f} (aligned 6.5, -4, focus 21.5)\n",
                   r.end.x, r.end.y, r.end.z);
    }
    std::filesystem::remove_all(output);
}
