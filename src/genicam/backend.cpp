#include "genicam/backend.hpp"

#include <algorithm>

#include "genicam/device.hpp"
#include "gx/errors.hpp"

namespace genicam {
namespace {

std::string text(const char* value) { return value ? value : ""; }

}  // namespace

Backend::Backend(BackendOptions options) : options_(std::move(options)) {}

void Backend::load() {
    std::lock_guard lock(mutex_);
    if (library_) return;
    auto library =
        std::make_shared<const arv::Library>(arv::open_library(options_.library.c_str()));
    if (!options_.interfaces.empty()) {
        std::vector<std::string> known;
        for (unsigned i = 0; i < library->get_n_interfaces(); ++i)
            known.push_back(text(library->get_interface_id(i)));
        for (const auto& id : known)
            if (std::ranges::find(options_.interfaces, id) == options_.interfaces.end())
                library->disable_interface(id.c_str());
        for (const auto& id : options_.interfaces) library->enable_interface(id.c_str());
    }
    if (options_.fake_camera_features)
        library->set_fake_camera_genicam_filename(options_.fake_camera_features->c_str());
    library_ = std::move(library);
}

const arv::Library& Backend::arv() const {
    if (!library_) throw gx::LoadError("The GenICam camera library is not loaded");
    return *library_;
}

std::vector<gx::DeviceInfo> Backend::update_all_device_list() {
    std::lock_guard lock(mutex_);
    arv().update_device_list();
    std::vector<gx::DeviceInfo> devices;
    for (unsigned i = 0; i < arv().get_n_devices(); ++i) {
        devices.push_back({.sn = text(arv().get_device_serial_nbr(i)),
                           .model_name = text(arv().get_device_model(i)),
                           .vendor_name = text(arv().get_device_vendor(i))});
    }
    return devices;
}

std::shared_ptr<gx::Device> Backend::open_device_by_sn(const std::string& sn) {
    std::lock_guard lock(mutex_);
    std::string id;
    // The list of the latest scan, then a fresh one for a camera plugged in since.
    for (int attempt = 0; attempt < 2 && id.empty(); ++attempt) {
        if (attempt == 1) arv().update_device_list();
        for (unsigned i = 0; i < arv().get_n_devices(); ++i)
            if (text(arv().get_device_serial_nbr(i)) == sn) id = text(arv().get_device_id(i));
    }
    if (id.empty()) throw gx::NotFoundDevice("Camera with serial number " + sn + " not found.");
    arv::GError* error = nullptr;
    arv::Device* device = arv().open_device(id.c_str(), &error);
    if (device == nullptr) {
        const std::string reason = error ? error->message : "no reason given";
        if (error) arv().error_free(error);
        throw gx::InvalidCall("Camera " + sn + " cannot be opened: " + reason);
    }
    return std::make_shared<Device>(library_, device, sn);
}

}  // namespace genicam
