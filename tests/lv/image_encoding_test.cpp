#include "lv/image_encoding.hpp"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace lv {
namespace {

// A stone-like picture: gradients, edges and noise give the encoders real work.
cv::Mat picture(int type) {
    cv::Mat image(120, 160, CV_8UC3);
    cv::RNG rng(47310);
    rng.fill(image, cv::RNG::NORMAL, cv::Scalar(60, 90, 120), cv::Scalar::all(12));
    cv::circle(image, {80, 60}, 40, cv::Scalar(210, 200, 190), cv::FILLED, cv::LINE_AA);
    cv::rectangle(image, {65, 45, 30, 30}, cv::Scalar(250, 250, 250), 2);
    cv::Mat converted;
    if (type == CV_8UC1) cv::cvtColor(image, converted, cv::COLOR_BGR2GRAY);
    if (type == CV_8UC3) converted = image;
    if (type == CV_8UC4) cv::cvtColor(image, converted, cv::COLOR_BGR2BGRA);
    return converted;
}

std::vector<unsigned char> opencv_bytes(const char* extension, const cv::Mat& image,
                                        std::vector<int> params) {
    std::vector<unsigned char> bytes;
    EXPECT_TRUE(cv::imencode(extension, image, bytes, params));
    return bytes;
}

// The submissions and previews must not change by a byte from what OpenCV's encoders give.
TEST(ImageEncoding, GivesOpenCVsBytes) {
    for (const int type : {CV_8UC1, CV_8UC3, CV_8UC4}) {
        const cv::Mat image = picture(type);
        for (const int level : {0, 3, 9}) {
            EXPECT_EQ(encode_png(image, level),
                      opencv_bytes(".png", image, {cv::IMWRITE_PNG_COMPRESSION, level}))
                << "type " << type << ", level " << level;
        }
        EXPECT_EQ(encode_webp(image, 80),
                  opencv_bytes(".webp", image, {cv::IMWRITE_WEBP_QUALITY, 80}))
            << "type " << type;
    }
    // A view into a larger image has rows further apart than its width.
    const cv::Mat view = picture(CV_8UC3)(cv::Rect(10, 20, 90, 70));
    EXPECT_EQ(encode_png(view, 3), opencv_bytes(".png", view, {cv::IMWRITE_PNG_COMPRESSION, 3}));
    EXPECT_EQ(encode_webp(view, 80), opencv_bytes(".webp", view, {cv::IMWRITE_WEBP_QUALITY, 80}));
}

TEST(ImageEncoding, DecodesToThePicture) {
    const cv::Mat image = picture(CV_8UC3);
    const auto png = encode_png(image, 3);
    EXPECT_EQ(cv::norm(cv::imdecode(png, cv::IMREAD_UNCHANGED), image, cv::NORM_INF), 0);
    // Lossy: on average within a few grey levels per channel (the noise is what it smooths).
    for (const int effort : {0, 2, 6}) {
        const auto webp = encode_webp(image, 80, effort);
        EXPECT_LT(cv::norm(cv::imdecode(webp, cv::IMREAD_COLOR), image, cv::NORM_L1) /
                      (image.total() * 3),
                  10)
            << "effort " << effort;
    }
}

TEST(ImageEncoding, RefusesWhatItCannotEncode) {
    for (const cv::Mat& image :
         {cv::Mat(), cv::Mat(8, 8, CV_8UC2, cv::Scalar::all(1)),
          cv::Mat(8, 8, CV_16UC1, cv::Scalar::all(1)), cv::Mat(8, 8, CV_32FC3)}) {
        EXPECT_THROW(encode_png(image, 3), ImageEncodingError);
        EXPECT_THROW(encode_webp(image, 80), ImageEncodingError);
    }
    EXPECT_THROW(encode_webp(cv::Mat(20000, 2, CV_8UC3, cv::Scalar::all(1)), 80),
                 ImageEncodingError);
    EXPECT_THROW(encode_webp(picture(CV_8UC3), 80, 7), ImageEncodingError);
}

}  // namespace
}  // namespace lv
