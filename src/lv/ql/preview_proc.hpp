#pragma once

#include <memory>

#include "gx/raw_image.hpp"
#include "lv/ql/preview_flags.hpp"
#include "nvhw/cameras/stream_cache.hpp"

namespace lv::ql {

// The stream callback of a Quellmark camera, on its acquisition thread: builds the
// annotated preview of the frame (a quarter of each side), stores it in the cache (the
// raw frame is never stored) and updates the flags from the stone found in it. An
// incomplete frame or one without pixels changes nothing. Bound to the camera's cache and
// the unit's flags with nvhw::cameras::wrap_callback_partial; the callback shares their
// ownership, since it may run until the stream stops.
void ql_preview_proc(const gx::RawImage& raw,
                     const std::shared_ptr<nvhw::cameras::StreamCache>& cache,
                     const std::shared_ptr<QLPreviewFlags>& flags);

}  // namespace lv::ql
