#pragma once
// Aravis's in-process fake camera ("Fake" interface, serial number "1"), described by a
// feature file of the test's own. Only that interface is enabled, so nothing goes on a
// network or a bus.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "genicam/backend.hpp"

namespace genicam::testing {

inline constexpr const char* FAKE_SN = "1";

inline std::filesystem::path mono_camera_features() {
    return LV_GENICAM_TEST_DIR "/mono_camera.xml";
}

inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The feature file with `from` replaced by `to`, in a file of this process's own.
inline std::filesystem::path edited_features(const std::string& name, const std::string& from,
                                             const std::string& to) {
    std::string text = read_text(mono_camera_features());
    const auto at = text.find(from);
    if (at == std::string::npos) throw std::invalid_argument(from + " is not in the file");
    text.replace(at, from.size(), to);
    const auto path = std::filesystem::temp_directory_path() /
                      ("lv-genicam-" + name + "." + std::to_string(::getpid()) + ".xml");
    std::ofstream(path) << text;
    return path;
}

inline BackendOptions fake_interface(std::filesystem::path features = mono_camera_features()) {
    BackendOptions options;
    options.interfaces = {"Fake"};
    options.fake_camera_features = std::move(features);
    return options;
}

}  // namespace genicam::testing
