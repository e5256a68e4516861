#pragma once
// One pace for all the preview tasks of /lv. Every task sends to every client, so the tasks take
// turns: whichever asks first once a period has passed since the last turn sends the next frame,
// and the clients get at most one frame a period however many tasks run.

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

namespace app {

class PreviewPacer {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    explicit PreviewPacer(std::chrono::steady_clock::duration period,
                          Clock clock = std::chrono::steady_clock::now);

    // True for the caller whose turn it is: the first at least a period after the last turn.
    // Safe from any thread.
    bool take_turn();

  private:
    const std::chrono::steady_clock::duration period_;
    const Clock clock_;
    std::mutex mutex_;
    std::optional<std::chrono::steady_clock::time_point> last_turn_;
};

}  // namespace app
