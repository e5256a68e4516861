#include "lv/ql/preview_proc.hpp"

#include "lv/ql/preview_image.hpp"
#include "nvhw/cameras/daheng.hpp"

namespace lv::ql {
namespace {

constexpr double PREVIEW_SCALE = 0.25;
constexpr double CROSSHAIR_REL_SIZE = 0.15;
constexpr int BORDER_MARGIN = 10;  // preview pixels the stone keeps from the border

}  // namespace

void ql_preview_proc(const gx::RawImage& raw,
                     const std::shared_ptr<nvhw::cameras::StreamCache>& cache,
                     const std::shared_ptr<QLPreviewFlags>& flags) {
    const nvhw::cameras::Image frame = nvhw::cameras::update_stream_image(raw);
    if (!frame) return;

    Preview preview = get_preview_img(*frame, PREVIEW_SCALE, CROSSHAIR_REL_SIZE);
    const cv::Size preview_size = preview.image.size();
    cache->set(std::make_shared<const cv::Mat>(std::move(preview.image)));

    flags->reset_changes();
    flags->set_centered(preview.centered);
    if (preview.contour) {
        flags->set_diam_in_bounds(
            !cnt_touches_border(*preview.contour, preview_size, BORDER_MARGIN));
        flags->update_diamond_position(preview.contour);
    }
}

}  // namespace lv::ql
