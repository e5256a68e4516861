// lv-backend-standin: the stand-in backend on its own, for front-end development and
// for tests that run the service as a separate process.
//
//   lv-backend-standin --port N [--units FILE] [--base-path /v2/]

#include <charconv>
#include <csignal>
#include <cstdio>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>

#include "sim/backend/standin_backend.hpp"

namespace {

using sim::backend::StandinOptions;
using sim::backend::UnitTable;

constexpr std::string_view usage =
    "usage: lv-backend-standin --port N [--units FILE] [--base-path PATH]";

// The end check refuses trailing text: "80x" stops at the "x" and throws. "70000" parses but
// exceeds 65535, and "-1" fails because from_chars takes no sign for an unsigned value. Zero is
// accepted.
std::uint16_t parse_port(std::string_view text) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value > 65535) {
        throw std::invalid_argument("--port takes a number from 0 to 65535");
    }
    return static_cast<std::uint16_t>(value);
}

// Reads the arguments in pairs of option and value; when an option is repeated, the last value
// wins.
StandinOptions parse(int argc, char** argv) {
    StandinOptions options;
    bool have_port = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        // Tested before the name is looked at, so a last argument without a value gets this
        // message even when the option is unknown.
        if (i + 1 == argc) throw std::invalid_argument(std::string(option) + " needs a value");
        const std::string value = argv[++i];
        if (option == "--port") {
            options.port = parse_port(value);
            have_port = true;
        } else if (option == "--units") {
            options.units = UnitTable::from_file(value);
        } else if (option == "--base-path") {
            options.base_path = value;
        } else {
            throw std::invalid_argument("unknown option " + std::string(option));
        }
    }
    if (!have_port) throw std::invalid_argument("--port is required");
    return options;
}

void print_line(std::string_view line) {
    // One lock spans the text, the newline and the flush, so lines from different threads do not
    // mix. The flush lets a process reading through a pipe see each line at once.
    static std::mutex output;
    std::lock_guard lock(output);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    // Blocked before any thread starts, so that every thread leaves them to sigwait below.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    // New threads inherit this mask. Without it, either signal would end the process by default
    // before stop() could run.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    try {
        StandinOptions options = parse(argc, argv);
        options.log = print_line;
        sim::backend::StandinBackend backend(std::move(options));
        // Printed after the constructor has started the server, so a process that launched this
        // one can wait for the line.
        print_line("Stand-in backend at " + backend.base_url());
        int signal = 0;
        sigwait(&stop_signals, &signal);
        backend.stop();
        // Must precede the std::exception handler, which would also catch this type. Bad
        // arguments, a malformed base path included, print the usage and exit with 2; other
        // failures exit with 1.
        return 0;
    } catch (const std::invalid_argument& error) {
        std::fprintf(stderr, "lv-backend-standin: %s\n%.*s\n", error.what(),
                     static_cast<int>(usage.size()), usage.data());
        return 2;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "lv-backend-standin: %s\n", error.what());
        return 1;
    }
}
