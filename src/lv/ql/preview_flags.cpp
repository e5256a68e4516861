#include "lv/ql/preview_flags.hpp"

#include <cmath>

namespace lv::ql {

void QLPreviewFlags::update_diamond_position(const std::optional<Contour>& contour) {
    if (!contour) return;
    update_diamond_position(DiamondPose{get_barycenter(*contour), get_orientation_pca(*contour)});
}

void QLPreviewFlags::update_diamond_position(DiamondPose pose) {
    if (previous_pose_) {
        const bool moved = cv::norm(pose.center - previous_pose_->center) > translation_threshold;
        const bool turned = std::abs(pose.angle - previous_pose_->angle) > rotation_threshold;
        set_diam_has_changes(moved || turned);
    } else {
        set_diam_has_changes(true);
    }
    previous_pose_ = pose;
}

}  // namespace lv::ql
