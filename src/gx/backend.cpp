#include "gx/backend.hpp"

#include <exception>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "gx/errors.hpp"

namespace gx {
namespace {

struct Selection {
    std::mutex mutex;
    std::shared_ptr<Backend> backend;
    bool chosen = false;
    bool loaded = false;
    std::exception_ptr load_failure;
};

Selection& selection() {
    static Selection instance;
    return instance;
}

}  // namespace

void use_backend(std::shared_ptr<Backend> backend) {
    if (!backend) throw std::invalid_argument("camera backend must not be null");
    Selection& s = selection();
    std::lock_guard lock(s.mutex);
    if (s.loaded) throw std::logic_error("camera backend chosen after the camera SDK was loaded");
    if (s.chosen) throw std::logic_error("camera backend chosen twice");
    s.backend = std::move(backend);
    s.chosen = true;
}

std::shared_ptr<Backend> load_sdk() {
    Selection& s = selection();
    std::lock_guard lock(s.mutex);
    if (!s.loaded) {
        s.loaded = true;
        try {
            if (s.backend) s.backend->load();
        } catch (...) {
            s.load_failure = std::current_exception();
        }
    }
    if (s.load_failure) std::rethrow_exception(s.load_failure);
    if (!s.backend) throw LoadError("Camera SDK library not found: no camera backend is installed");
    return s.backend;
}

}  // namespace gx
