#include "app/preview_encoder.hpp"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <regex>

#include "sio/base64.hpp"

namespace app {
namespace {

nvhw::cameras::Image preview(int shade) {
    return std::make_shared<const cv::Mat>(300, 400, CV_8UC3, cv::Scalar(shade, 100, 200 - shade));
}

TEST(EncodePreviewFrame, IsStandardBase64OfAWebPOfTheFrame) {
    const auto text = encode_preview_frame(*preview(40));
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(std::regex_match(*text, std::regex("[A-Za-z0-9+/]+={0,2}")));
    EXPECT_EQ(text->size() % 4, 0u);
    const std::string bytes = sio::base64_decode(*text);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(bytes.substr(8, 4), "WEBP");
    const cv::Mat decoded =
        cv::imdecode(std::vector<unsigned char>(bytes.begin(), bytes.end()), cv::IMREAD_COLOR);
    EXPECT_EQ(decoded.size(), cv::Size(400, 300));
}

TEST(EncodePreviewFrame, AFrameOpenCVCannotEncodeGivesNone) {
    EXPECT_EQ(encode_preview_frame(cv::Mat(10, 10, CV_8UC2, cv::Scalar::all(5))), nullptr);
}

TEST(PreviewEncoder, EncodesAFrameOnceForAllCallersAndANewerOneAtOnce) {
    PreviewEncoder encoder;
    const auto frame = preview(10);
    const auto first = encoder.encode(frame);
    EXPECT_EQ(encoder.encode(frame), first);  // the same text, not a new encoding
    const auto newer = preview(30);
    const auto second = encoder.encode(newer);
    EXPECT_NE(second, first);
    EXPECT_EQ(*second, *encode_preview_frame(*newer));
}

TEST(PreviewEncoder, AFrameThatDoesNotEncodeIsSkippedAndTheNextOneIsTaken) {
    PreviewEncoder encoder;
    EXPECT_EQ(encoder.encode(std::make_shared<const cv::Mat>(4, 4, CV_8UC2)), nullptr);
    EXPECT_NE(encoder.encode(preview(10)), nullptr);
}

}  // namespace
}  // namespace app
