// The preview processing against the Python rendition of the same steps
// (reference/quellmark_preview.py), on the frames and results make_fixtures.py wrote.

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <opencv2/core/version.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>

#include "frames.hpp"
#include "lv/ql/preview_image.hpp"
#include "lv/ql/preview_proc.hpp"

namespace lv::ql::testing {
namespace {

const std::string FIXTURES = LV_QL_FIXTURES;

const nlohmann::json& expected() {
    static const nlohmann::json loaded =
        nlohmann::json::parse(std::ifstream(FIXTURES + "/expected.json"));
    return loaded;
}

cv::Mat read_fixture(const std::string& name) {
    cv::Mat image = cv::imread(FIXTURES + "/" + name, cv::IMREAD_UNCHANGED);
    if (image.empty()) throw std::runtime_error("missing fixture " + name);
    return image;
}

Contour contour_from(const nlohmann::json& points) {
    Contour contour;
    for (const auto& point : points) contour.emplace_back(point[0].get<int>(), point[1].get<int>());
    return contour;
}

void expect_same_image(const cv::Mat& actual, const cv::Mat& reference) {
    ASSERT_EQ(actual.size(), reference.size());
    ASSERT_EQ(actual.type(), reference.type());
    EXPECT_EQ(cv::norm(actual, reference, cv::NORM_INF), 0)
        << cv::countNonZero(actual.reshape(1) != reference.reshape(1)) << " values differ";
}

// The contour utilities on the full frame.
void expect_frame_measures(const cv::Mat& frame, const nlohmann::json& reference) {
    const std::optional<Contour> contour = get_largest_cnt(frame);
    ASSERT_EQ(contour.has_value(), !reference.is_null());
    if (!contour) return;
    EXPECT_EQ(contour->size(), reference["contour_points"].get<std::size_t>());
    EXPECT_EQ(cv::contourArea(*contour), reference["contour_area"].get<double>());
    const cv::Mat crop = crop_to_largest_cnt(frame, 90, 2.2, contour);
    cv::Size whole;
    cv::Point offset;
    crop.locateROI(whole, offset);
    const auto box = reference["crop"];
    EXPECT_EQ(cv::Rect(offset, crop.size()), cv::Rect(box[0], box[1], box[2], box[3]));
    EXPECT_DOUBLE_EQ(get_avg_table_color(frame, contour),
                     reference["avg_table_color"].get<double>());
}

// The contour utilities on the stone the preview processing finds.
void expect_preview_measures(const cv::Mat& frame, const nlohmann::json& reference) {
    const Preview preview = get_preview_img(frame);
    ASSERT_EQ(preview.contour.has_value(), !reference.is_null());
    if (!preview.contour) return;
    const Contour& contour = *preview.contour;
    EXPECT_EQ(contour, contour_from(reference["contour"]));
    const cv::Point2d barycenter = get_barycenter(contour);
    EXPECT_DOUBLE_EQ(barycenter.x, reference["barycenter"][0].get<double>());
    EXPECT_DOUBLE_EQ(barycenter.y, reference["barycenter"][1].get<double>());
    EXPECT_NEAR(get_orientation_pca(contour), reference["orientation"].get<double>(), 1e-9);
    EXPECT_EQ(cnt_touches_border(contour, preview.image.size(), 10),
              reference["touches_border"].get<bool>());
}

class ReferenceCrossCheck : public ::testing::TestWithParam<std::string> {};

TEST_P(ReferenceCrossCheck, PreviewsAndFlagsEqualThoseOfThePythonRendition) {
    ASSERT_EQ(expected()["opencv"].get<std::string>(), CV_VERSION);
    const auto cache = std::make_shared<nvhw::cameras::StreamCache>();
    const auto flags = std::make_shared<QLPreviewFlags>();
    for (const auto& step : expected()["sequences"][GetParam()]) {
        SCOPED_TRACE(step["name"].get<std::string>());
        const cv::Mat frame = step["frame"].is_null() ? cv::Mat() : read_fixture(step["frame"]);
        if (!frame.empty()) {
            expect_frame_measures(frame, step["frame_stone"]);
            expect_preview_measures(frame, step["preview_stone"]);
        }

        const nvhw::cameras::Image before = (*cache)();
        ql_preview_proc(raw(frame, static_cast<gx::FrameStatus>(step["status"].get<int>())), cache,
                        flags);
        const nvhw::cameras::Image after = (*cache)();
        if (step["preview"].is_null()) {
            EXPECT_EQ(after, before);
        } else {
            ASSERT_NE(after, before);
            expect_same_image(*after, read_fixture(step["preview"]));
        }

        const auto& reference = step["flags"];
        EXPECT_EQ(flags->centered(), reference["centered"].get<bool>());
        EXPECT_EQ(flags->diam_in_bounds(), reference["diam_in_bounds"].get<bool>());
        EXPECT_EQ(flags->diam_has_changes(), reference["diam_has_changes"].get<bool>());
        EXPECT_EQ(flags->flags_changes(), reference["flags_changes"].get<bool>());
    }
}

INSTANTIATE_TEST_SUITE_P(Sequences, ReferenceCrossCheck,
                         ::testing::Values("tracking", "allowed_circle", "odd_size"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace lv::ql::testing
