#pragma once
// The testbed's preview frames: 400 x 300, a stone-like disc moving over a noisy background, as
// a camera preview looks, each frame numbered. The KTEST unit streams them in turn; the preview
// delivery benchmark encodes the same frames for its floor.

#include <vector>

#include "nvhw/cameras/stream_cache.hpp"

namespace testbed {

std::vector<nvhw::cameras::Image> preview_frames();

}  // namespace testbed
