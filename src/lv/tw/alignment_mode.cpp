// The camera's mode for scans and sweeps: a frame for each trigger pulse of the controller,
// binned on the camera so that it keeps up with the pulses.
#include "gx/entries.hpp"
#include "lv/exposure.hpp"
#include "lv/tw/alignment.hpp"
#include "lv/tw/alignment_support.hpp"

namespace lv::tw {
namespace {

constexpr std::int64_t BINNING = 4;
// 4 x 4 summing binning adds 16 pixels into one.
constexpr double BINNED_PIXELS = BINNING * BINNING;
constexpr double TRIGGER_FILTER = 100;
constexpr double LOW_FRAME_RATE = 30;

}  // namespace

void set_camera_to_alignment_mode(AlignmentContext& context) {
    const auto& log = alignment::logger(context);
    log.debug("setting camera to alignment mode");
    auto& camera = context.camera;
    camera.device()->stream_off();
    const auto set = [&](const char* name, const gx::Value& value) {
        camera.feature(name).set(value);
    };
    set("TriggerMode", gx::SwitchEntry::OFF);
    set("TriggerSource", gx::TriggerSourceEntry::LINE2);
    set("TriggerFilterRaisingEdge", TRIGGER_FILTER);
    set("TriggerMode", gx::SwitchEntry::ON);
    set("ExposureTime",
        get_scaled_exposure(context.hardware_exposure / BINNED_PIXELS, context.stone_type));
    set("BinningHorizontal", BINNING);
    set("BinningHorizontalMode", gx::BinningModeEntry::SUM);
    set("BinningVertical", BINNING);
    set("BinningVerticalMode", gx::BinningModeEntry::SUM);
    const double fps = camera.feature("CurrentAcquisitionFrameRate").get<double>();
    if (fps < LOW_FRAME_RATE) log.warning("Camera FPS is low: {}", fps);
}

}  // namespace lv::tw
