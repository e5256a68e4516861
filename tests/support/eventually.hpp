#pragma once
// Waits for what another thread brings about, without guessing how long it takes.

#include <chrono>
#include <thread>

namespace support {

// Polls until the condition holds; false once `limit` has passed, far longer than any
// expected wait, so that only a failing test waits that long.
template <class Condition>
bool eventually(Condition condition,
                std::chrono::steady_clock::duration limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace support
