#pragma once

// The camera module: enumeration for hardware discovery, the default frame callback and the
// binding of callbacks. Logs on "nvhw.cameras.daheng".

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gx/raw_image.hpp"
#include "nvhw/cameras/stream_cache.hpp"

namespace nvhw::cameras {

// Serial numbers of the connected cameras in the SDK's order; empty, with a warning, when
// there are none or the SDK is absent.
std::vector<std::string> scan_gx_cameras();

// The frame of a raw frame, stored in the cache when one is given; null for an incomplete
// frame or one without pixels, which leave the cache alone. Throws MissingVendorAPIError
// when the SDK is absent.
Image update_stream_image(const gx::RawImage& raw,
                          const std::shared_ptr<StreamCache>& cache = nullptr);

// A plain callable that passes its arguments, followed by the bound ones, to `call` and
// returns its result: how a capture callback takes along its cache and other data.
// wrap_callback_partial(update_stream_image, cache) is the default stream callback.
template <class Call, class... Bound>
auto wrap_callback_partial(Call call, Bound... bound) {
    return
        [call = std::move(call), ... bound = std::move(bound)](auto&&... args) -> decltype(auto) {
            return std::invoke(call, std::forward<decltype(args)>(args)..., bound...);
        };
}

}  // namespace nvhw::cameras
