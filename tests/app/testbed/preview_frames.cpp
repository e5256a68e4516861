#include "testbed/preview_frames.hpp"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>

namespace testbed {

std::vector<nvhw::cameras::Image> preview_frames() {
    constexpr int count = 30;
    std::vector<nvhw::cameras::Image> frames;
    cv::RNG rng(47310);
    for (int index = 0; index < count; ++index) {
        cv::Mat frame(300, 400, CV_8UC3);
        rng.fill(frame, cv::RNG::NORMAL, cv::Scalar::all(90), cv::Scalar::all(4));
        const cv::Point centre(120 + 5 * index, 150);
        cv::circle(frame, centre, 60, cv::Scalar(200, 190, 180), cv::FILLED, cv::LINE_AA);
        cv::drawMarker(frame, {200, 150}, cv::Scalar(0, 255, 0), cv::MARKER_CROSS, 30, 2);
        cv::putText(frame, std::to_string(index), {10, 30}, cv::FONT_HERSHEY_SIMPLEX, 1,
                    cv::Scalar(255, 255, 255), 2);
        frames.push_back(std::make_shared<const cv::Mat>(std::move(frame)));
    }
    return frames;
}

}  // namespace testbed
