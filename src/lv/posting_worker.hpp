#pragma once
// A unit's posting worker: runs the unit's backend calls one at a time on a thread of its
// own, in the order they were queued, so that the unit's loop thread never waits for the
// backend.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace lv {

class PostingWorker {
  public:
    using Job = std::function<void()>;

    PostingWorker();
    // Stops: the jobs still queued are run first.
    ~PostingWorker();
    PostingWorker(const PostingWorker&) = delete;
    PostingWorker& operator=(const PostingWorker&) = delete;

    // Queues the job and returns at once. A job that throws is logged as an error and the
    // next one runs. Throws std::logic_error once the worker is stopping.
    void post(Job job);
    // Takes no more jobs, runs those queued, then ends the thread. Each backend call is
    // bounded by its time-outs, so this ends too. Not to be called from a job.
    void stop();

  private:
    void run();

    std::mutex mutex_;
    std::condition_variable queued_;
    std::deque<Job> jobs_;
    bool stopping_ = false;
    std::mutex join_mutex_;  // stop may come from two threads
    std::thread thread_;     // last: starts once the rest is ready
};

}  // namespace lv
