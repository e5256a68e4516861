#include "sim/camera_features.hpp"

#include <algorithm>
#include <array>

#include "gx/entries.hpp"
#include "gx/errors.hpp"

namespace sim {
namespace {

constexpr std::int64_t MIN_IMAGE_SIZE = 16;
constexpr std::int64_t MAX_BINNING = 4;
constexpr double MIN_FRAME_RATE = 0.1;
constexpr double MICROSECONDS_PER_SECOND = 1e6;

constexpr std::array FORMAT_FEATURES = {"Width",
                                        "Height",
                                        "OffsetX",
                                        "OffsetY",
                                        "BinningHorizontal",
                                        "BinningVertical",
                                        "BinningHorizontalMode",
                                        "BinningVerticalMode"};

bool is_format_feature(const std::string& name) {
    return std::ranges::find(FORMAT_FEATURES, name) != FORMAT_FEATURES.end();
}

}  // namespace

CameraFeatures::CameraFeatures(const CameraConfig& config) : config_(config) {
    using namespace gx;
    const std::int64_t width = config.sensor.width;
    const std::int64_t height = config.sensor.height;
    device_.add_integer("SensorWidth", width, width, width, false);
    device_.add_integer("SensorHeight", height, height, height, false);
    device_.add_integer("Width", width, MIN_IMAGE_SIZE, width);
    device_.add_integer("Height", height, MIN_IMAGE_SIZE, height);
    device_.add_integer("OffsetX", 0, 0, 0);
    device_.add_integer("OffsetY", 0, 0, 0);
    device_.add_integer("BinningHorizontal", 1, 1, MAX_BINNING);
    device_.add_integer("BinningVertical", 1, 1, MAX_BINNING);
    device_.add_enumeration("BinningHorizontalMode", BinningModeEntry::SUM,
                            {BinningModeEntry::SUM, BinningModeEntry::AVERAGE});
    device_.add_enumeration("BinningVerticalMode", BinningModeEntry::SUM,
                            {BinningModeEntry::SUM, BinningModeEntry::AVERAGE});
    device_.add_enumeration("DeviceLinkThroughputLimitMode", SwitchEntry::ON,
                            {SwitchEntry::OFF, SwitchEntry::ON});
    device_.add_enumeration("LineMode", LineModeEntry::INPUT,
                            {LineModeEntry::INPUT, LineModeEntry::OUTPUT});
    device_.add_enumeration("TriggerMode", SwitchEntry::OFF, {SwitchEntry::OFF, SwitchEntry::ON});
    device_.add_enumeration("TriggerSource", TriggerSourceEntry::SOFTWARE,
                            {TriggerSourceEntry::SOFTWARE, TriggerSourceEntry::LINE0,
                             TriggerSourceEntry::LINE2, TriggerSourceEntry::LINE3});
    device_.add_float("TriggerFilterRaisingEdge", 0.0, 0.0, 5000.0);
    device_.add_command("TriggerSoftware");
    device_.add_float("ExposureTime", 10000.0, 20.0, 1e6);
    device_.add_float("AcquisitionFrameRate", config.max_frame_rate, MIN_FRAME_RATE,
                      config.max_frame_rate);
    device_.add_float("CurrentAcquisitionFrameRate", config.max_frame_rate, 0.0, 1e6, false);

    stream_.add_integer("StreamTransferSize", 1 << 20, 1 << 16, 1 << 22);
    update_limits();
}

void CameraFeatures::set(const std::string& name, const gx::Value& value, bool acquiring) {
    if (acquiring && is_format_feature(name))
        throw gx::InvalidCall(name + " cannot be changed during acquisition");
    const std::int64_t binning_x = device_.integer("BinningHorizontal");
    const std::int64_t binning_y = device_.integer("BinningVertical");
    device_.set(name, value);
    rescale_for_binning("Width", "OffsetX", binning_x, device_.integer("BinningHorizontal"));
    rescale_for_binning("Height", "OffsetY", binning_y, device_.integer("BinningVertical"));
    update_limits();
}

// The image area keeps covering the same part of the sensor when the binning changes.
void CameraFeatures::rescale_for_binning(const std::string& size, const std::string& offset,
                                         std::int64_t old_binning, std::int64_t new_binning) {
    if (old_binning == new_binning) return;
    device_.store(size,
                  std::max(MIN_IMAGE_SIZE, device_.integer(size) * old_binning / new_binning));
    device_.store(offset, device_.integer(offset) * old_binning / new_binning);
}

void CameraFeatures::update_limits() {
    const cv::Size frame = readout().frame_size();
    const auto fit = [&](const char* size, const char* offset, std::int64_t extent) {
        device_.set_limits(size, MIN_IMAGE_SIZE, extent - device_.integer(offset));
        device_.set_limits(offset, std::int64_t{0}, extent - device_.integer(size));
    };
    fit("Width", "OffsetX", frame.width);
    fit("Height", "OffsetY", frame.height);
    device_.set_limits(
        "AcquisitionFrameRate", MIN_FRAME_RATE,
        config_.max_frame_rate * static_cast<double>(device_.integer("BinningVertical")));
    device_.store("CurrentAcquisitionFrameRate", frame_rate());
}

SensorReadout CameraFeatures::readout() const {
    return {config_.sensor,
            static_cast<int>(device_.integer("BinningHorizontal")),
            static_cast<int>(device_.integer("BinningVertical")),
            device_.entry("BinningHorizontalMode") == gx::BinningModeEntry::SUM,
            device_.entry("BinningVerticalMode") == gx::BinningModeEntry::SUM,
            device_.number("ExposureTime")};
}

cv::Rect CameraFeatures::region() const {
    return {
        static_cast<int>(device_.integer("OffsetX")), static_cast<int>(device_.integer("OffsetY")),
        static_cast<int>(device_.integer("Width")), static_cast<int>(device_.integer("Height"))};
}

bool CameraFeatures::free_running() const {
    return device_.entry("TriggerMode") == gx::SwitchEntry::OFF;
}

bool CameraFeatures::triggered_by(const std::string& source) const {
    if (free_running() || device_.entry("TriggerSource") != source) return false;
    return source == gx::TriggerSourceEntry::SOFTWARE ||
           device_.entry("LineMode") == gx::LineModeEntry::INPUT;
}

double CameraFeatures::frame_rate() const {
    const double readout_limit =
        config_.max_frame_rate * static_cast<double>(device_.integer("BinningVertical"));
    const double exposure_limit = MICROSECONDS_PER_SECOND / device_.number("ExposureTime");
    const double limit = std::min(readout_limit, exposure_limit);
    return free_running() ? std::min(limit, device_.number("AcquisitionFrameRate")) : limit;
}

}  // namespace sim
