// The stone type's exposure and the correction of an action's capture, on a simulated camera.

#include "lv/exposure.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "camera_bus.hpp"
#include "lv/submission_exposure.hpp"
#include "nvhw/units/log_capture.hpp"

namespace lv {
namespace {

struct ScalingCase {
    double exposure;
    std::string stone_type;
    double expected;
};

TEST(ScaledExposure, MultipliesByTheStoneTypesFactorAndLeavesOtherTypesAlone) {
    const ScalingCase cases[] = {
        {10000, "diamond", 10000},  {10000, "cubic zirconia", 12800},
        {10000, "sapphire", 22500}, {10000, "ruby", 22500},
        {10000, "emerald", 33800},  {333.3, "emerald", 333.3 * 3.38},  // no rounding
        {10000, "opal", 10000},     {10000, "Diamond", 10000},         // the table is lower case
        {10000, "", 10000},
    };
    for (const auto& [exposure, stone_type, expected] : cases)
        EXPECT_DOUBLE_EQ(get_scaled_exposure(exposure, stone_type), expected) << stone_type;
}

TEST(TableExposureFactor, CorrectsOnlyTablesBetween100And130) {
    const std::pair<double, std::optional<double>> cases[] = {
        {100.0, std::nullopt},  // the factor would be exactly 1.4
        {100.1, 140 / 100.1},   // about 1.399
        {129.9, 140 / 129.9},   // about 1.078
        {130.0, std::nullopt}, {50.0, std::nullopt},
        {10.0, std::nullopt},  {0.0, std::nullopt},  // no stone outline
        {200.0, std::nullopt},
    };
    for (const auto& [table_color, expected] : cases)
        EXPECT_EQ(table_exposure_factor(table_color), expected) << table_color;
}

class SubmissionExposure : public nvhw::testing::LogCaptureTest {
  protected:
    SubmissionExposure() : LogCaptureTest("ExposureTest") {}

    cv::Mat correct(double table_color) {
        return correct_submission_exposure(camera, first, table_color, capture_again,
                                           *nvhw::get_logger("ExposureTest"));
    }
    double exposure() const { return camera.feature("ExposureTime").get<double>(); }

    const lv_test::PluggedCamera plugged{"SUB-1"};
    nvhw::cameras::DahengCamera camera{"SUB-1"};  // at the power-on exposure of 10000
    const cv::Mat first = cv::Mat(2, 2, CV_8UC1, cv::Scalar(7));
    int captures = 0;
    std::function<cv::Mat()> capture_again = [this] {
        ++captures;
        const auto image = camera.capture_image();
        return image ? *image : cv::Mat();
    };
};

TEST_F(SubmissionExposure, ADarkTableGetsOneMoreExposureAndCapture) {
    const cv::Mat image = correct(120);

    EXPECT_EQ(captures, 1);
    EXPECT_EQ(image.size(), cv::Size(64, 48));  // the camera's new frame, not the first
    EXPECT_DOUBLE_EQ(exposure(), 10000 * 140 / 120.0);
    EXPECT_EQ(log->lines(),
              (std::vector<std::string>{
                  "INFO||Captured image average table color: 120.00.",
                  "INFO||Adjusted exposure time by a factor of 1.17 to 11666.666666666668.",
              }));
}

TEST_F(SubmissionExposure, OtherwiseTheFirstImageAndTheExposureStay) {
    for (const double table_color : {0.0, 100.0, 130.0}) {
        const cv::Mat image = correct(table_color);
        EXPECT_EQ(image.data, first.data) << table_color;
    }
    EXPECT_EQ(captures, 0);
    EXPECT_EQ(exposure(), 10000.0);
    EXPECT_EQ(log->lines(), (std::vector<std::string>{
                                "INFO||Captured image average table color: 0.00.",
                                "INFO||Captured image average table color: 100.00.",
                                "INFO||Captured image average table color: 130.00.",
                            }));
}

}  // namespace
}  // namespace lv
