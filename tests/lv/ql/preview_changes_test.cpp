// How a reader at its own pace learns of the preview flags' changes.

#include <gtest/gtest.h>

#include "frames.hpp"
#include "lv/ql/preview_proc.hpp"

namespace lv::ql::testing {
namespace {

TEST(PreviewChanges, AreKeptForTheReaderUntilTakenWhateverFramesFollow) {
    const auto cache = std::make_shared<nvhw::cameras::StreamCache>();
    const auto flags = std::make_shared<QLPreviewFlags>();
    const cv::Mat centred = frame_with_preview_block({180, 140}, {220, 160});
    EXPECT_TRUE(flags->take_changes());  // the flags are new
    EXPECT_FALSE(flags->take_changes());

    ql_preview_proc(raw(centred), cache, flags);
    ql_preview_proc(raw(centred), cache, flags);
    ql_preview_proc(raw(centred), cache, flags);
    EXPECT_FALSE(flags->flags_changes());  // the latest frame changed nothing
    EXPECT_TRUE(flags->take_changes());    // the first one did
    EXPECT_FALSE(flags->take_changes());

    ql_preview_proc(raw(centred, gx::FrameStatus::INCOMPLETE), cache, flags);
    ql_preview_proc(raw(blank()), cache, flags);  // no stone: no longer centred
    EXPECT_TRUE(flags->take_changes());
    ql_preview_proc(raw(blank()), cache, flags);
    EXPECT_FALSE(flags->take_changes());
}

}  // namespace
}  // namespace lv::ql::testing
