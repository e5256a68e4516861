#pragma once

#include <atomic>
#include <opencv2/core/types.hpp>
#include <optional>

#include "lv/contours.hpp"

namespace lv::ql {

// Where the stone was in a frame, in preview pixels and radians.
struct DiamondPose {
    cv::Point2d center;
    double angle;
};

// What the preview of a Quellmark unit tells about the stone. Written by the camera's
// acquisition thread, once per frame; the three flags and `flags_changes` may be read from
// any thread, and a reader may see flags of two consecutive frames together.
class QLPreviewFlags {
  public:
    // The largest movement of the stone between two frames with a stone that does not
    // count as a change, in preview pixels and in radians.
    const double translation_threshold = 100.0;
    const double rotation_threshold = 0.4;

    // The stone's centre lies inside the allowed circle of the latest frame.
    bool centered() const { return centered_; }
    // The stone's outline keeps more than 10 pixels from the preview border.
    bool diam_in_bounds() const { return diam_in_bounds_; }
    // The stone moved or turned beyond the thresholds between the last two frames with a stone.
    bool diam_has_changes() const { return diam_has_changes_; }
    // One of the three flags above changed value since the last reset_changes (true
    // until the first frame).
    bool flags_changes() const { return flags_changes_; }

    // Assigning a different value also sets flags_changes.
    void set_centered(bool value) { assign(centered_, value); }
    void set_diam_in_bounds(bool value) { assign(diam_in_bounds_, value); }
    void set_diam_has_changes(bool value) { assign(diam_has_changes_, value); }
    void reset_changes() { flags_changes_ = false; }
    // Whether one of the three flags changed value since the last call (true on the first),
    // and forgets it: how a reader that polls at its own pace, such as the unit's loop, learns
    // of every change, which flags_changes forgets at the next frame.
    bool take_changes() { return unseen_changes_.exchange(false); }

    // Compares the stone's pose with that of the previous frame with a stone (the first
    // counts as a change) and keeps it for the next frame. No contour changes nothing;
    // a contour of no area fails with ZeroAreaContourError.
    void update_diamond_position(const std::optional<Contour>& contour);
    void update_diamond_position(DiamondPose pose);

    // For the acquisition thread only: the pose of the last frame with a stone, if any.
    const std::optional<DiamondPose>& previous_pose() const { return previous_pose_; }

  private:
    void assign(std::atomic<bool>& flag, bool value) {
        if (flag.exchange(value) == value) return;
        flags_changes_ = true;
        unseen_changes_ = true;
    }

    std::atomic<bool> centered_{false};
    std::atomic<bool> diam_in_bounds_{false};
    std::atomic<bool> diam_has_changes_{true};
    std::atomic<bool> flags_changes_{true};
    std::atomic<bool> unseen_changes_{true};
    std::optional<DiamondPose> previous_pose_;
};

}  // namespace lv::ql
