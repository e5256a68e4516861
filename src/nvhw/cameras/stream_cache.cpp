/*
 * Guards one frame pointer with a mutex; readers share ownership, so a replaced frame lives on
 * until its last reader drops it.
 */
#include "nvhw/cameras/stream_cache.hpp"

#include <stdexcept>
#include <utility>

namespace nvhw::cameras {

Image StreamCache::operator()() const {
    std::lock_guard lock(mutex_);
    return image_;
}

void StreamCache::set(Image image) {
    if (image && image->empty())
        throw std::invalid_argument("The image must be an image array or nothing");
    std::lock_guard lock(mutex_);
    image_ = std::move(image);
}

void StreamCache::clear() { set(nullptr); }

}  // namespace nvhw::cameras
