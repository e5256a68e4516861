#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>

#include "genicam/aravis.hpp"

namespace genicam {

// The control channel of one open camera: Aravis's device object, the lock that keeps its
// feature tree to one caller at a time, and whether the camera is still reachable. Once the
// channel is lost (a transfer failed or timed out, Aravis reported the control lost) or the
// camera closed, every later call fails at once.
class Link {
  public:
    // Takes over `device`; `sn` names the camera in error messages.
    Link(std::shared_ptr<const arv::Library> library, arv::Device* device, std::string sn);
    ~Link();
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    const arv::Library& arv() const { return *library_; }
    const std::shared_ptr<const arv::Library>& library() const { return library_; }
    const std::string& sn() const { return sn_; }

    // Runs `call(device, &error)` under the lock after checking the camera is usable, and
    // turns an error it leaves into the camera SDK's kind: OfflineDevice (and the link lost)
    // for a camera that cannot be reached, InvalidParameter for a value refused,
    // InvalidCall for a refused access.
    template <class Call>
    auto call(const std::string& what, Call&& call) {
        std::lock_guard lock(mutex_);
        require_usable();
        arv::GError* error = nullptr;
        if constexpr (std::is_void_v<decltype(call(device_, &error))>) {
            call(device_, &error);
            raise_if(error, what);
        } else {
            auto result = call(device_, &error);
            raise_if(error, what);
            return result;
        }
    }

    // Fails with OfflineDevice after the channel was lost, with InvalidCall after close.
    void require_usable() const;
    void mark_lost() { lost_ = true; }
    bool lost() const { return lost_; }
    // Drops the reference to an Aravis object of this camera. Aravis tells a camera that
    // can no longer be reached that it is let go, waiting out the control channel's time-out
    // for each message; for a lost camera that happens on a thread of its own, so that no
    // caller waits for it.
    void release(void* object) const;
    // Releases the camera (another program may then open it); every later call fails.
    void close();

  private:
    void raise_if(arv::GError* error, const std::string& what);
    void release_device();
    static void on_control_lost(arv::Device*, void* link);

    const std::shared_ptr<const arv::Library> library_;
    arv::Device* device_;
    const std::string sn_;
    mutable std::mutex mutex_;
    std::atomic<bool> lost_ = false;
    std::atomic<bool> closed_ = false;
    unsigned long lost_handler_ = 0;
};

}  // namespace genicam
