#include "genicam/link.hpp"

#include <thread>

#include "gx/errors.hpp"

namespace genicam {

Link::Link(std::shared_ptr<const arv::Library> library, arv::Device* device, std::string sn)
    : library_(std::move(library)), device_(device), sn_(std::move(sn)) {
    // Out-of-range values and writes to read-only features are refused, not passed on.
    arv().device_set_range_check_policy(device_, arv::POLICY_ENABLE);
    arv().device_set_access_check_policy(device_, arv::POLICY_ENABLE);
    // Raised from Aravis's heartbeat thread when a GigE Vision camera stops answering.
    lost_handler_ = arv().signal_connect_data(device_, "control-lost", &Link::on_control_lost, this,
                                              nullptr, 0);
}

Link::~Link() { release_device(); }

void Link::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    release_device();
}

void Link::release_device() {
    if (device_ == nullptr) return;
    arv().signal_handler_disconnect(device_, lost_handler_);
    release(device_);
    device_ = nullptr;
}

void Link::release(void* object) const {
    if (!lost_) return arv().object_unref(object);
    // The library stays loaded until the process ends, so the function outlives this link.
    std::thread([unref = arv().object_unref, object] { unref(object); }).detach();
}

void Link::on_control_lost(arv::Device*, void* link) { static_cast<Link*>(link)->mark_lost(); }

void Link::require_usable() const {
    if (closed_) throw gx::InvalidCall("Camera " + sn_ + " is closed");
    if (lost_) throw gx::OfflineDevice("Camera " + sn_ + " is offline");
}

void Link::raise_if(arv::GError* error, const std::string& what) {
    if (error == nullptr) return;
    const std::string message = "Camera " + sn_ + ": " + what + ": " + error->message;
    const arv::GQuark domain = error->domain;
    const int code = error->code;
    arv().error_free(error);
    if (domain == arv().device_error_quark() &&
        (code == arv::NOT_CONNECTED || code == arv::TRANSFER_ERROR || code == arv::TIMEOUT)) {
        lost_ = true;
        throw gx::OfflineDevice(message);
    }
    if (domain == arv().gc_error_quark()) {
        if (code == arv::OUT_OF_RANGE || code == arv::ENUM_ENTRY_NOT_FOUND ||
            code == arv::INVALID_LENGTH)
            throw gx::InvalidParameter(message);
        if (code == arv::READ_ONLY) throw gx::InvalidCall(message);
    }
    throw gx::Error(message);
}

}  // namespace genicam
