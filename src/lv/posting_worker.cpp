/*
 * Runs queued jobs one after another on a single thread. post appends to jobs_ under mutex_ and
 * wakes run, which takes the front job and calls it with the lock released, so posting goes on
 * during a job. stop sets stopping_ and joins once the queue has drained.
 */
#include "lv/posting_worker.hpp"

#include <exception>
#include <stdexcept>

#include "nvhw/describe.hpp"
#include "nvhw/logging.hpp"

namespace lv {

PostingWorker::PostingWorker() : thread_([this] { run(); }) {}

PostingWorker::~PostingWorker() { stop(); }

void PostingWorker::post(Job job) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) throw std::logic_error("The posting worker has stopped");
        jobs_.push_back(std::move(job));
    }
    queued_.notify_one();
}

void PostingWorker::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    queued_.notify_one();
    // A second caller waits here for the first to join, then finds nothing joinable.
    std::lock_guard lock(join_mutex_);
    if (thread_.joinable()) thread_.join();
}

void PostingWorker::run() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            queued_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty()) return;  // stopping, and nothing left to run
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        try {
            job();
        } catch (...) {
            nvhw::get_logger("lvs.lv.tools")
                ->error("Posting job failed: {}", nvhw::describe(std::current_exception()));
        }
    }
}

}  // namespace lv
