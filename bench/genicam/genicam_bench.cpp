// Streaming through the GenICam backend against a bare Aravis acquisition loop on the same
// camera in the same run (the floor): frames per second, frames lost and CPU time per frame
// of this process (Aravis's receiving thread included), at the camera's highest frame rate and
// its full sensor. Goal: the camera's frame rate with no frame lost (every frame it sent
// arrived), at most 1.2 times the floor's CPU per frame.
//
//   bench_genicam SERIAL_NUMBER [SECONDS]   (bench/genicam/run starts the camera and this)
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "genicam/aravis.hpp"
#include "genicam/backend.hpp"
#include "genicam/device.hpp"
#include "genicam/frame_ids.hpp"
#include "gx/errors.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t BUFFERS = genicam::Stream::BUFFER_COUNT;
constexpr auto WARM_UP = std::chrono::milliseconds(500);

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec * 1e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Frames counted over a measuring window that starts after the warm-up.
class Tally {
  public:
    void frame(std::uint64_t id, bool complete) {
        std::lock_guard lock(mutex_);
        if (!measuring_) return;
        if (!first_) first_ = id;
        last_ = id;
        ++received_;
        if (!complete) ++incomplete_;
    }
    void start() {
        std::lock_guard lock(mutex_);
        measuring_ = true;
        cpu_ = cpu_seconds();
        start_ = Clock::now();
    }
    struct Result {
        double fps;
        std::uint64_t lost;
        double cpu_ms_per_frame;
    };
    Result stop() {
        std::lock_guard lock(mutex_);
        measuring_ = false;
        const double cpu = cpu_seconds() - cpu_;
        const double wall = std::chrono::duration<double>(Clock::now() - start_).count();
        const std::uint64_t expected = first_ ? *last_ - *first_ + 1 : 0;
        return {received_ / wall, expected - received_ + incomplete_,
                received_ ? cpu * 1e3 / received_ : 0.0};
    }

  private:
    std::mutex mutex_;
    bool measuring_ = false;
    std::optional<std::uint64_t> first_, last_;
    std::uint64_t received_ = 0, incomplete_ = 0;
    double cpu_ = 0;
    Clock::time_point start_;
};

void check(genicam::arv::GError* error, const char* what) {
    if (error == nullptr) return;
    std::fprintf(stderr, "bench_genicam: %s: %s\n", what, error->message);
    std::exit(1);
}

// The floor: Aravis's own calls only, the frames popped and pushed back on this thread.
Tally::Result bare_aravis(const genicam::arv::Library& arv, const std::string& sn,
                          std::chrono::duration<double> length) {
    namespace arv_ = genicam::arv;
    arv.update_device_list();
    std::string id;
    for (unsigned i = 0; i < arv.get_n_devices(); ++i)
        if (sn == arv.get_device_serial_nbr(i)) id = arv.get_device_id(i);
    arv_::GError* error = nullptr;
    arv_::Device* device = arv.open_device(id.c_str(), &error);
    check(error, "opening the camera");
    arv.set_string(device, "TriggerMode", "Off", &error);
    arv.set_integer(device, "Width", arv.get_integer(device, "SensorWidth", &error), &error);
    arv.set_integer(device, "Height", arv.get_integer(device, "SensorHeight", &error), &error);
    double min = 0, max = 0;
    arv.get_float_bounds(device, "AcquisitionFrameRate", &min, &max, &error);
    arv.set_float(device, "AcquisitionFrameRate", max, &error);
    const auto payload = arv.get_integer(device, "PayloadSize", &error);
    check(error, "setting the camera up");
    arv_::Stream* stream = arv.create_stream(device, nullptr, nullptr, &error);
    check(error, "opening the stream");
    for (std::size_t i = 0; i < BUFFERS; ++i)
        arv.push_buffer(stream, arv.buffer_new_allocate(static_cast<std::size_t>(payload)));
    arv.execute_command(device, "AcquisitionStart", &error);
    check(error, "starting");

    Tally tally;
    genicam::FrameIds ids;  // GigE Vision counts in 16 bits
    const auto start = Clock::now();
    bool measuring = false;
    while (Clock::now() - start < WARM_UP + length) {
        if (!measuring && Clock::now() - start >= WARM_UP) {
            tally.start();
            measuring = true;
        }
        arv_::Buffer* buffer = arv.timeout_pop_buffer(stream, 100'000);
        if (buffer == nullptr) continue;
        tally.frame(ids.count(arv.buffer_get_frame_id(buffer)),
                    arv.buffer_get_status(buffer) == arv_::BUFFER_SUCCESS);
        arv.push_buffer(stream, buffer);
    }
    const auto result = tally.stop();
    arv.execute_command(device, "AcquisitionStop", &error);
    arv.object_unref(stream);
    arv.object_unref(device);
    return result;
}

// Through the backend: the frames reach a capture callback, which keeps the latest one as
// the service's frame cache does.
Tally::Result through_backend(genicam::Backend& backend, const std::string& sn,
                              std::chrono::duration<double> length) {
    backend.update_all_device_list();
    const auto device = backend.open_device_by_sn(sn);
    device->feature("TriggerMode").set(std::string("OFF"));
    device->feature("Width").set(device->feature("SensorWidth").get());
    device->feature("Height").set(device->feature("SensorHeight").get());
    gx::Feature rate = device->feature("AcquisitionFrameRate");
    rate.set(rate.get_range().max);
    Tally tally;
    std::shared_ptr<const cv::Mat> latest;
    device->data_stream(0).register_capture_callback([&](const gx::RawImage& frame) {
        latest = frame.get_pixel_array();
        tally.frame(frame.get_frame_id(), frame.get_status() == gx::FrameStatus::SUCCESS);
    });
    device->stream_on();
    std::this_thread::sleep_for(WARM_UP);
    tally.start();
    std::this_thread::sleep_for(length);
    const auto result = tally.stop();
    device->stream_off();
    device->data_stream(0).unregister_capture_callback();
    device->close_device();
    return result;
}

void print(const char* name, const Tally::Result& r) {
    std::printf("%-22s %8.1f frames/s %6llu lost %8.3f ms CPU/frame\n", name, r.fps,
                static_cast<unsigned long long>(r.lost), r.cpu_ms_per_frame);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_genicam SERIAL_NUMBER [SECONDS]\n");
        return 2;
    }
    const std::string sn = argv[1];
    const std::chrono::duration<double> length(argc > 2 ? std::atof(argv[2]) : 5.0);
    genicam::BackendOptions options;
    options.interfaces = {"GigEVision"};
    genicam::Backend backend(options);
    try {
        backend.load();
        const auto arv = genicam::arv::open_library();
        // Each twice, alternating, so that a drift of the machine shows.
        Tally::Result floor[2], ours[2];
        for (int round = 0; round < 2; ++round) {
            floor[round] = bare_aravis(arv, sn, length);
            ours[round] = through_backend(backend, sn, length);
        }
        for (int round = 0; round < 2; ++round) {
            print("bare Aravis loop", floor[round]);
            print("through the backend", ours[round]);
        }
        const double floor_cpu = (floor[0].cpu_ms_per_frame + floor[1].cpu_ms_per_frame) / 2;
        const double our_cpu = (ours[0].cpu_ms_per_frame + ours[1].cpu_ms_per_frame) / 2;
        const double floor_fps = (floor[0].fps + floor[1].fps) / 2;
        const double our_fps = (ours[0].fps + ours[1].fps) / 2;
        // Every frame the camera sent arrived when none was lost: the camera's rate, which
        // for the fake camera follows the load of the machine it shares.
        const auto lost = ours[0].lost + ours[1].lost;
        const bool met = lost == 0 && our_cpu <= 1.2 * floor_cpu;
        std::printf(
            "frame rate %.3f of the floor's (the camera's own varies), %llu lost, CPU per frame "
            "%.2fx the floor's (goal: none lost, at most 1.2x): %s\n",
            our_fps / floor_fps, static_cast<unsigned long long>(lost), our_cpu / floor_cpu,
            met ? "met" : "not met");
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_genicam: %s\n", error.what());
        return 1;
    }
    return 0;
}
