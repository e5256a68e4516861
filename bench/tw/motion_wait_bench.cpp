// The CPU a motion wait costs while the simulated controller streams samples at its real
// speed: the waiting thread's CPU time over the wall time of a few camera sweeps.
//   motion_wait_bench [sweeps]   (goal: under 5 % of a core)

#include <fmt/format.h>
#include <time.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "lv/tw/arduino_com.hpp"
#include "sim/motion_controller.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double thread_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
    const int sweeps = argc > 1 ? std::atoi(argv[1]) : 4;
    sim::MotionController controller;
    lv::tw::ArduinoCOM link(controller.path());
    link.send_packet({{"zs", 5}});  // 2 s a sweep over 10 mm

    double waited = 0;
    double cpu = 0;
    std::size_t samples = 0;
    for (int sweep = 0; sweep < sweeps; ++sweep) {
        const double target = sweep % 2 == 0 ? 30.0 : 20.0;
        const auto start = Clock::now();
        const double cpu_start = thread_cpu_seconds();
        const auto streams = link.move_camera(target);
        cpu += thread_cpu_seconds() - cpu_start;
        waited += std::chrono::duration<double>(Clock::now() - start).count();
        samples += streams.at(lv::tw::CAMERA_MOTOR).size();
    }
    fmt::print(
        "motion wait: {} sweeps, {} samples in {:.2f} s, {:.3f} s of CPU: {:.2f} % of a core"
        " (goal < 5 %)\n",
        sweeps, samples, waited, cpu, 100 * cpu / waited);
}
