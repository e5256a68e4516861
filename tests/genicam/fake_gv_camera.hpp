#pragma once
// Aravis's fake GigE Vision camera (arv-fake-gv-camera-0.8) as a child process answering on
// 127.0.0.1, described by the test's feature file. Discovery broadcasts, so the tests that use
// it run only inside a network namespace of their own (tests/support/in_network_namespace).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fake_interface.hpp"

extern char** environ;

namespace genicam::testing {

inline constexpr const char* FAKE_GV_PROGRAM = "arv-fake-gv-camera-0.8";

// Why the fake GigE Vision camera cannot be used here, or nothing when it can.
inline std::optional<std::string> fake_gv_camera_unavailable() {
    if (std::getenv("LV_IN_TEST_NETNS") == nullptr)
        return "not inside a test network namespace (GigE Vision discovery broadcasts)";
    if (std::system("command -v arv-fake-gv-camera-0.8 >/dev/null 2>&1") != 0)
        return "arv-fake-gv-camera-0.8 (aravis-tools) is not installed";
    return std::nullopt;
}

// Whether a GigE Vision camera answers a discovery sent to 127.0.0.1 (its control port, 3956)
// within the time-out, asked without Aravis: so that a camera that cannot be reached here is
// told apart from a backend that does not find it.
inline bool answers_on_loopback(std::chrono::milliseconds timeout) {
    const int probe = socket(AF_INET, SOCK_DGRAM, 0);
    if (probe < 0) return false;
    sockaddr_in camera{};
    camera.sin_family = AF_INET;
    camera.sin_port = htons(3956);
    camera.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // GVCP: key 0x42, acknowledge wanted, DISCOVERY_CMD (2), no payload, request 1.
    const unsigned char discovery[] = {0x42, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01};
    bool answered = false;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!answered && std::chrono::steady_clock::now() < deadline) {
        sendto(probe, discovery, sizeof discovery, 0, reinterpret_cast<sockaddr*>(&camera),
               sizeof camera);
        pollfd ready{probe, POLLIN, 0};
        answered = poll(&ready, 1, 200) == 1;
    }
    close(probe);
    return answered;
}

class FakeGvCamera {
  public:
    explicit FakeGvCamera(std::string sn, std::filesystem::path features = mono_camera_features())
        : sn_(std::move(sn)), features_(std::move(features)) {
        start();
    }
    ~FakeGvCamera() { kill(); }
    FakeGvCamera(const FakeGvCamera&) = delete;
    FakeGvCamera& operator=(const FakeGvCamera&) = delete;

    const std::string& sn() const { return sn_; }

    void start() {
        if (pid_ > 0) return;
        const std::string features = features_.string();
        std::vector<const char*> argv = {FAKE_GV_PROGRAM, "-i", "127.0.0.1",      "-s",
                                         sn_.c_str(),     "-g", features.c_str(), nullptr};
        if (posix_spawnp(&pid_, FAKE_GV_PROGRAM, nullptr, nullptr,
                         const_cast<char* const*>(argv.data()), environ) != 0)
            pid_ = 0;
    }
    // The camera goes away at once, as when its cable is pulled.
    void kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = 0;
    }

  private:
    std::string sn_;
    std::filesystem::path features_;
    pid_t pid_ = 0;
};

}  // namespace genicam::testing
