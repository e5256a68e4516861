// The posting worker: one job at a time, in order, and the poster never waits.

#include "lv/posting_worker.hpp"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "nvhw/units/log_capture.hpp"

namespace lv {
namespace {

class PostingWorkerTest : public nvhw::testing::LogCaptureTest {
  protected:
    PostingWorkerTest() : LogCaptureTest("lvs.lv.tools") {}

    PostingWorker::Job recording(int number) {
        return [this, number] {
            std::lock_guard lock(mutex);
            ran.push_back(number);
        };
    }
    std::vector<int> ran_so_far() {
        std::lock_guard lock(mutex);
        return ran;
    }

    std::mutex mutex;
    std::vector<int> ran;
};

TEST_F(PostingWorkerTest, RunsJobsInOrderWhileThePosterGoesOn) {
    std::promise<void> release;
    std::promise<void> first_started;
    PostingWorker worker;
    worker.post([&, gate = release.get_future().share()] {
        first_started.set_value();
        gate.wait();  // a backend that takes its time
    });
    first_started.get_future().wait();
    for (int number = 1; number <= 50; ++number) worker.post(recording(number));  // returns at once

    EXPECT_TRUE(ran_so_far().empty());  // all still queued behind the first job
    release.set_value();
    worker.stop();
    std::vector<int> expected(50);
    for (int i = 0; i < 50; ++i) expected[i] = i + 1;
    EXPECT_EQ(ran_so_far(), expected);
}

TEST_F(PostingWorkerTest, StoppingRunsWhatIsQueuedAndThenRefusesJobs) {
    {
        PostingWorker worker;
        for (int number = 1; number <= 3; ++number) worker.post(recording(number));
    }  // the destructor stops
    EXPECT_EQ(ran_so_far(), (std::vector<int>{1, 2, 3}));

    PostingWorker worker;
    worker.stop();
    EXPECT_THROW(worker.post(recording(4)), std::logic_error);
    worker.stop();  // again: nothing left to do
    EXPECT_EQ(ran_so_far(), (std::vector<int>{1, 2, 3}));
}

TEST_F(PostingWorkerTest, AFailingJobIsLoggedAndTheNextOneRuns) {
    PostingWorker worker;
    worker.post([] { throw std::runtime_error("emitter gone"); });
    worker.post(recording(1));
    worker.stop();

    EXPECT_EQ(ran_so_far(), std::vector<int>{1});
    EXPECT_EQ(log->lines(), std::vector<std::string>{
                                "ERROR||Posting job failed: std::runtime_error: emitter gone"});
}

}  // namespace
}  // namespace lv
