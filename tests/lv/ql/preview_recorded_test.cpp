// The preview processing against its recorded output: digests of the previews and stones that
// the plain OpenCV sequence of steps (area resize, cv::cvtColor, the marks) gave on camera-like
// frames of the sensor sizes in use and of odd ones, so that a faster path stays byte-equal.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <opencv2/core/version.hpp>
#include <opencv2/imgproc.hpp>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "lv/ql/preview_image.hpp"

namespace lv::ql::testing {
namespace {

// FNV-1a over the bytes, row by row.
std::uint64_t digest(const cv::Mat& image) {
    std::uint64_t hash = 14695981039346656037ull;
    for (int y = 0; y < image.rows; ++y) {
        const uchar* row = image.ptr(y);
        for (std::size_t i = 0; i < image.cols * image.elemSize(); ++i)
            hash = (hash ^ row[i]) * 1099511628211ull;
    }
    return hash;
}

std::uint64_t digest(const Contour& contour) {
    return digest(cv::Mat(static_cast<int>(contour.size()), 2, CV_32SC1,
                          const_cast<cv::Point*>(contour.data())));
}

struct RecordedCase {
    std::string name;
    cv::Size size;
    cv::Point2d stone;  // its centre, as a fraction of each side; negative for no stone
    std::uint64_t image_digest;
    std::uint64_t contour_digest;  // 0 for no stone
    bool centered;
};

// Sensor noise about 18, with a bright stone of two anti-aliased ellipses, as the benchmark's.
cv::Mat camera_frame(const RecordedCase& c) {
    cv::RNG rng(7);
    cv::Mat frame(c.size, CV_8UC1);
    rng.fill(frame, cv::RNG::NORMAL, 18, 4);
    if (c.stone.x < 0) return frame;
    const cv::Point center(static_cast<int>(c.size.width * c.stone.x),
                           static_cast<int>(c.size.height * c.stone.y));
    const cv::Size axes(c.size.height / 7, c.size.height / 9);
    cv::ellipse(frame, center, axes, 25, 0, 360, 150, cv::FILLED, cv::LINE_AA);
    cv::ellipse(frame, center, axes / 2, 25, 0, 360, 215, cv::FILLED, cv::LINE_AA);
    return frame;
}

const std::vector<RecordedCase>& recorded() {
    static const std::vector<RecordedCase> cases{
        RecordedCase{"off_centre_1600",
                     {1600, 1200},
                     {0.68, 0.62},
                     7547888960407605639ull,
                     18181321894842590246ull,
                     false},
        RecordedCase{"centred_1600",
                     {1600, 1200},
                     {0.5, 0.52},
                     8916634105614686655ull,
                     9335248963627381205ull,
                     true},
        RecordedCase{"no_stone_1600", {1600, 1200}, {-1, -1}, 15538626949186328586ull, 0, false},
        RecordedCase{"off_centre_5472",
                     {5472, 3648},
                     {0.68, 0.62},
                     2933562984338754903ull,
                     12413267192564707010ull,
                     false},
        RecordedCase{"centred_5472",
                     {5472, 3648},
                     {0.49, 0.5},
                     9347635717974025548ull,
                     11184542158156992446ull,
                     true},
        RecordedCase{"across_the_border_2048",
                     {2048, 1536},
                     {0.97, 0.1},
                     11995691300453357794ull,
                     7842563380030354305ull,
                     false},
        // Sides that four does not divide, so that the resize averages partial pixels.
        RecordedCase{"odd_1001x757",
                     {1001, 757},
                     {0.3, 0.4},
                     18353993652959896750ull,
                     1390747447097269405ull,
                     false},
        RecordedCase{"odd_wide_1283x331",
                     {1283, 331},
                     {0.5, 0.5},
                     6709736207810286343ull,
                     3103596876534664165ull,
                     true},
        RecordedCase{"tiny_40x30", {40, 30}, {0.5, 0.5}, 4472880731019863493ull, 0, false}};
    return cases;
}

bool matches(const RecordedCase& c, const Preview& preview) {
    return digest(preview.image) == c.image_digest &&
           (preview.contour ? digest(*preview.contour) : 0) == c.contour_digest &&
           preview.centered == c.centered;
}

void PrintTo(const RecordedCase& c, std::ostream* out) { *out << c.name; }

class RecordedPreview : public ::testing::TestWithParam<RecordedCase> {};

TEST_P(RecordedPreview, IsByteEqual) {
    ASSERT_STREQ(CV_VERSION, "4.6.0") << "the digests were recorded with this OpenCV";
    const RecordedCase& c = GetParam();
    const Preview preview = get_preview_img(camera_frame(c));
    EXPECT_EQ(preview.image.size(), cv::Size(c.size.width / 4, c.size.height / 4));
    EXPECT_EQ(digest(preview.image), c.image_digest);
    EXPECT_EQ(preview.contour ? digest(*preview.contour) : 0, c.contour_digest);
    EXPECT_EQ(preview.centered, c.centered);
}

INSTANTIATE_TEST_SUITE_P(Frames, RecordedPreview, ::testing::ValuesIn(recorded()),
                         [](const auto& info) { return info.param.name; });

// Several units preview at once, their frames sharing OpenCV's threads.
TEST(RecordedPreviews, StayByteEqualWhenSeveralThreadsPreviewAtOnce) {
    std::atomic<int> mismatches{0};
    std::vector<std::thread> units;
    for (const RecordedCase& c : recorded()) {
        units.emplace_back([&c, &mismatches] {
            const cv::Mat frame = camera_frame(c);
            for (int round = 0; round < 3; ++round)
                if (!matches(c, get_preview_img(frame))) ++mismatches;
        });
    }
    for (std::thread& unit : units) unit.join();
    EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace lv::ql::testing
