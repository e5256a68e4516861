// The frames of scans and sweeps: the frame callback on the camera's thread, and the
// acquisition of one pass on a simulated camera.

#include "lv/tw/align_frames.hpp"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "../../nvhw/units/log_capture.hpp"
#include "../../support/eventually.hpp"
#include "gx/entries.hpp"
#include "sim/camera_simulator.hpp"

namespace lv::tw {
namespace {

using support::eventually;

// 2 rows by 3 columns, each pixel holding its own row and column as 10 x row + column.
cv::Mat numbered() { return (cv::Mat_<uchar>(2, 3) << 0, 1, 2, 10, 11, 12); }

gx::RawImage raw(std::uint64_t id, const cv::Mat& pixels,
                 gx::FrameStatus status = gx::FrameStatus::SUCCESS) {
    return {id, status, std::make_shared<const cv::Mat>(pixels)};
}

class FrameCallback : public nvhw::testing::LogCaptureTest {
  protected:
    FrameCallback() : LogCaptureTest("lvs.lv.tw.K58640") {}

    void SetUp() override {
        LogCaptureTest::SetUp();
        sim::install_camera_simulator();  // the camera SDK update_stream_image needs
    }

    cv::Mat taken() {
        auto frame = queue.try_take();
        if (!frame) ADD_FAILURE() << "no frame queued";
        return frame.value_or(cv::Mat());
    }

    ImageQueue queue{4};
    FrameNumbers numbers;
};

TEST_F(FrameCallback, QueuesTheFrameTurnedUprightAndCroppedAndNotesItsNumber) {
    tw_align_proc(raw(7, numbered()), queue, numbers);
    // A quarter turn counter-clockwise: the last column becomes the first row.
    const cv::Mat turned = taken();
    const cv::Mat upright = (cv::Mat_<uchar>(3, 2) << 2, 12, 1, 11, 0, 10);
    EXPECT_EQ(cv::norm(turned, upright, cv::NORM_INF), 0);

    tw_align_proc(raw(8, numbered()), queue, numbers,
                  TWROIParams{.startX = 0.5, .startY = 0, .endX = 1, .endY = 0.67});
    const cv::Mat cropped = taken();  // rows 0 and 1 of 3, column 1 of 2
    const cv::Mat part = (cv::Mat_<uchar>(2, 1) << 12, 11);
    EXPECT_EQ(cv::norm(cropped, part, cv::NORM_INF), 0);
    EXPECT_EQ(numbers.list(), (std::vector<std::uint64_t>{7, 8}));
}

TEST_F(FrameCallback, AFrameItCannotTakeIsQueuedAsAFailureAndStillCounted) {
    // Incomplete; cropped to nothing; with no pixels at all; then a queue that is full.
    tw_align_proc(raw(0, numbered(), gx::FrameStatus::INCOMPLETE), queue, numbers);
    EXPECT_TRUE(log->contains("WARNING||Unknown processing type."));
    EXPECT_NO_THROW(tw_align_proc(raw(1, numbered()), queue, numbers,
                                  TWROIParams{.startX = 0.5, .startY = 0, .endX = 0.6, .endY = 1}));
    EXPECT_TRUE(log->contains("WARNING||Alignment frame 1 not taken: "));
    tw_align_proc(gx::RawImage(2, gx::FrameStatus::SUCCESS, nullptr), queue, numbers);
    tw_align_proc(raw(3, numbered()), queue, numbers);
    tw_align_proc(raw(4, numbered()), queue, numbers);  // finds the queue of 4 full

    EXPECT_EQ(numbers.list(), (std::vector<std::uint64_t>{0, 1, 2, 3, 4}));
    ASSERT_EQ(queue.size(), 5u) << "the full queue kept the lost frame's place";
    for (int failed = 0; failed < 3; ++failed) EXPECT_TRUE(taken().empty()) << failed;
    EXPECT_FALSE(taken().empty());
    EXPECT_TRUE(taken().empty()) << "the frame that found no room";
}

TEST_F(FrameCallback, ThePassAcquiresTriggeredFramesUntilItFinishes) {
    sim::CameraSimulator& simulator = *sim::install_camera_simulator();
    simulator.remove_all_cameras();
    const auto sim_camera =
        simulator.add_camera({.serial_number = "SIMTWFRAMES", .sensor = {64, 48}});
    nvhw::cameras::DahengCamera camera("SIMTWFRAMES");
    camera.feature("TriggerSource").set(gx::TriggerSourceEntry::LINE2);
    const auto queue = std::make_shared<ImageQueue>();
    {
        AlignmentAcquisition pass(camera, queue, std::nullopt);
        for (int pulse = 0; pulse < 3; ++pulse) sim_camera->pulse_line(2);
        ASSERT_TRUE(eventually([&] { return queue->size() == 3; }));
        EXPECT_EQ(pass.finish(), (std::vector<std::uint64_t>{0, 1, 2}));
        EXPECT_FALSE(sim_camera->is_acquiring());
        sim_camera->pulse_line(2);
    }
    EXPECT_EQ(queue->size(), 3u) << "nothing after the pass";
    EXPECT_EQ(queue->try_take()->size(), cv::Size(48, 64)) << "upright";

    // A pass left on a failure stops acquisition on its way out.
    { AlignmentAcquisition failed(camera, queue, std::nullopt); }
    EXPECT_FALSE(sim_camera->is_acquiring());
    simulator.remove_all_cameras();
}

}  // namespace
}  // namespace lv::tw
