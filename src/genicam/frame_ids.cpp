#include "genicam/frame_ids.hpp"

namespace genicam {

std::uint64_t FrameIds::count(std::uint64_t camera_id) {
    if (!first_) first_ = camera_id;
    if (camera_id < previous_ && previous_ <= WRAP) ++wraps_;
    previous_ = camera_id;
    return camera_id + wraps_ * WRAP - *first_;
}

}  // namespace genicam
