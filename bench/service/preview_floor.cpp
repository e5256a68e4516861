// The floor of preview delivery: the WebP encode of each new preview frame, once, at the
// service's settings, on the frames the testbed's KTEST unit streams, paced as the service sends
// them (each turn sleeps until the next, so the encode meets caches as cold as the service's).
//
//   preview_floor [--seconds S] [--rate FRAMES_PER_SECOND] [--frame-interval-ms M]
//
// Defaults: 10 s, 10 frames a second, the unit's 33 ms between its frames. Prints one JSON line:
// {"encodes", "webp_ms" (CPU per WebP encode), "base64_ms" (CPU per Base64 of it), "process_ms"
// (the process's CPU over the run per encode), "webp_bytes", "text_bytes"}.

#include <chrono>
#include <ctime>
#include <exception>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "app/preview_encoder.hpp"
#include "sio/base64.hpp"
#include "testbed/preview_frames.hpp"

namespace {

double cpu_ms(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

int usage() {
    std::cerr << "usage: preview_floor [--seconds S] [--rate FRAMES_PER_SECOND]"
                 " [--frame-interval-ms M]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 10;
    double rate = 10;
    double frame_interval_ms = 33;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        double value = 0;
        try {
            value = std::stod(argv[i + 1]);
        } catch (const std::exception&) {
            return usage();
        }
        if (flag == "--seconds") {
            seconds = value;
        } else if (flag == "--rate") {
            rate = value;
        } else if (flag == "--frame-interval-ms") {
            frame_interval_ms = value;
        } else {
            return usage();
        }
    }
    if (argc % 2 == 0 || seconds <= 0 || rate <= 0 || frame_interval_ms <= 0) return usage();

    const auto frames = testbed::preview_frames();
    const auto period = std::chrono::duration<double>(1 / rate);
    const auto turns = static_cast<long>(seconds * rate);
    double webp_ms = 0;
    double base64_ms = 0;
    std::size_t webp_bytes = 0;
    std::size_t text_bytes = 0;
    const auto began = std::chrono::steady_clock::now();
    const double process_began = cpu_ms(CLOCK_PROCESS_CPUTIME_ID);
    for (long turn = 0; turn < turns; ++turn) {
        std::this_thread::sleep_until(
            began + std::chrono::duration_cast<std::chrono::steady_clock::duration>(turn * period));
        // The frame the unit shows at this time, as the service's preview task finds it.
        const auto slot = static_cast<long>(turn * 1000 / rate / frame_interval_ms);
        const auto& frame = *frames[static_cast<std::size_t>(slot) % frames.size()];
        const double start = cpu_ms(CLOCK_THREAD_CPUTIME_ID);
        const auto webp = app::encode_preview_webp(frame);
        const double encoded = cpu_ms(CLOCK_THREAD_CPUTIME_ID);
        const auto text =
            sio::base64_encode({reinterpret_cast<const char*>(webp.data()), webp.size()});
        base64_ms += cpu_ms(CLOCK_THREAD_CPUTIME_ID) - encoded;
        webp_ms += encoded - start;
        webp_bytes += webp.size();
        text_bytes += text.size();
    }
    const double process_ms = cpu_ms(CLOCK_PROCESS_CPUTIME_ID) - process_began;
    const auto per_turn = [turns](double total) { return total / static_cast<double>(turns); };
    std::cout << nlohmann::json{{"encodes", turns},
                                {"webp_ms", per_turn(webp_ms)},
                                {"base64_ms", per_turn(base64_ms)},
                                {"process_ms", per_turn(process_ms)},
                                {"webp_bytes", per_turn(static_cast<double>(webp_bytes))},
                                {"text_bytes", per_turn(static_cast<double>(text_bytes))}}
                     .dump()
              << "\n";
}
