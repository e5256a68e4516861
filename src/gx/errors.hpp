#pragma once

#include <stdexcept>

// Errors of the camera SDK. Every backend reports its failures through these kinds.
namespace gx {

struct Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The SDK cannot be loaded: no camera backend is installed in this process.
struct LoadError : Error {
    using Error::Error;
};

// No connected camera has the requested serial number.
struct NotFoundDevice : Error {
    using Error::Error;
};

// The camera is gone (unplugged, powered off); the handle stays unusable after it returns.
struct OfflineDevice : Error {
    using Error::Error;
};

// The call is not allowed in the current state (closed handle, read-only feature,
// image format change during acquisition, camera already open elsewhere).
struct InvalidCall : Error {
    using Error::Error;
};

// A value of the wrong type, outside the feature's range, or not among its entries.
struct InvalidParameter : Error {
    using Error::Error;
};

// The device has no feature of that name.
struct UnknownFeature : Error {
    using Error::Error;
};

}  // namespace gx
