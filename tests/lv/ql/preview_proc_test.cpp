#include "lv/ql/preview_proc.hpp"

#include <gtest/gtest.h>

#include "frames.hpp"
#include "nvhw/cameras/daheng.hpp"
#include "nvhw/cameras/daheng_camera.hpp"
#include "support/eventually.hpp"

namespace lv::ql::testing {
namespace {

using support::eventually;

struct FlagValues {
    bool centered, diam_in_bounds, diam_has_changes, flags_changes;
    bool operator==(const FlagValues&) const = default;
};

std::ostream& operator<<(std::ostream& out, const FlagValues& v) {
    return out << "centered " << v.centered << ", in bounds " << v.diam_in_bounds
               << ", has changes " << v.diam_has_changes << ", changes " << v.flags_changes;
}

FlagValues values_of(const QLPreviewFlags& flags) {
    return {flags.centered(), flags.diam_in_bounds(), flags.diam_has_changes(),
            flags.flags_changes()};
}

const FlagValues INITIAL{false, false, true, true};

class PreviewProc : public ::testing::Test {
  protected:
    void process(const gx::RawImage& frame) { ql_preview_proc(frame, cache, flags); }

    const cv::Mat centred_stone = frame_with_preview_block({180, 140}, {220, 160});
    const std::shared_ptr<nvhw::cameras::StreamCache> cache =
        std::make_shared<nvhw::cameras::StreamCache>();
    const std::shared_ptr<QLPreviewFlags> flags = std::make_shared<QLPreviewFlags>();
};

TEST_F(PreviewProc, AnIncompleteFrameOrOneWithoutPixelsChangesNothing) {
    process(raw(centred_stone, gx::FrameStatus::INCOMPLETE));
    process(raw(cv::Mat()));
    EXPECT_FALSE(cache->operator()());
    EXPECT_EQ(values_of(*flags), INITIAL);
    EXPECT_FALSE(flags->previous_pose());
}

TEST_F(PreviewProc, StoresTheMarkedPreviewAndNeverTheFrame) {
    const gx::RawImage frame = raw(centred_stone);
    process(frame);
    const nvhw::cameras::Image stored = (*cache)();
    ASSERT_TRUE(stored);
    EXPECT_NE(stored, frame.get_pixel_array());
    EXPECT_EQ(stored->size(), cv::Size(400, 300));
    EXPECT_EQ(stored->type(), CV_8UC3);
    EXPECT_EQ(values_of(*flags),
              (FlagValues{true, true, true, true}));  // the first stone is a change
    EXPECT_EQ(flags->previous_pose()->center, cv::Point2d(200, 150));
}

TEST_F(PreviewProc, AStoneThatKeepsStillLeavesNoChangeAfterTheSecondFrame) {
    process(raw(centred_stone));
    process(raw(centred_stone));
    EXPECT_EQ(values_of(*flags), (FlagValues{true, true, false, true}));
    process(raw(centred_stone));
    EXPECT_EQ(values_of(*flags), (FlagValues{true, true, false, false}));
}

TEST_F(PreviewProc, AFrameWithoutAStoneKeepsTheStoneFlags) {
    process(raw(centred_stone));
    process(raw(blank()));
    const nvhw::cameras::Image stored = (*cache)();
    EXPECT_EQ(stored->type(), CV_8UC1);
    EXPECT_EQ(stored->size(), cv::Size(400, 300));
    EXPECT_EQ(values_of(*flags), (FlagValues{false, true, true, true}));
    EXPECT_EQ(flags->previous_pose()->center, cv::Point2d(200, 150));
}

TEST_F(PreviewProc, AStoneWithinTenPixelsOfTheBorderIsNotInBounds) {
    process(raw(frame_with_preview_block({10, 130}, {60, 170})));
    EXPECT_FALSE(flags->diam_in_bounds());
    process(raw(frame_with_preview_block({11, 130}, {61, 170})));
    EXPECT_TRUE(flags->diam_in_bounds());
}

TEST(PreviewStream, RunsOnTheCameraAcquisitionThread) {
    const auto camera =
        simulator().add_camera({.serial_number = "QL-PREVIEW", .sensor = {800, 600}});
    {
        nvhw::cameras::DahengCamera wrapper("QL-PREVIEW");
        const auto flags = std::make_shared<QLPreviewFlags>();
        ASSERT_TRUE(wrapper.streaming_on(
            nvhw::cameras::wrap_callback_partial(ql_preview_proc, wrapper.frame_cache(), flags),
            10.0));

        // The simulated stone starts in the middle of the sensor.
        EXPECT_TRUE(eventually([&] { return flags->centered() && flags->diam_in_bounds(); }));
        const nvhw::cameras::Image preview = wrapper.stream();
        ASSERT_TRUE(preview);
        EXPECT_EQ(preview->size(), cv::Size(200, 150));
        EXPECT_EQ(preview->type(), CV_8UC3);

        camera->scene()->set_stone({150, 150}, 100);
        EXPECT_TRUE(eventually([&] { return !flags->centered(); }));
        wrapper.streaming_off();
    }
    simulator().remove_camera("QL-PREVIEW");
}

}  // namespace
}  // namespace lv::ql::testing
