#include "lv/tw/sobel_points.hpp"

#include <opencv2/core/saturate.hpp>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

namespace lv::tw {
namespace {

std::vector<int> whole_numbers(const cv::Mat& kernel) {
    std::vector<int> values;
    for (int i = 0; i < static_cast<int>(kernel.total()); ++i)
        values.push_back(cvRound(kernel.at<float>(i)));
    return values;
}

// A separable kernel: `across` along the row, `down` along the column.
struct Kernel {
    std::vector<int> across;
    std::vector<int> down;
};

Kernel derivative_kernel(int dx, int dy, int ksize) {
    cv::Mat across;
    cv::Mat down;
    cv::getDerivKernels(across, down, dx, dy, ksize, false, CV_32F);
    return {whole_numbers(across), whole_numbers(down)};
}

// The exact filtered value at (x, y), saturated as cv::Sobel saturates its 16-bit output.
std::int16_t filtered_at(const cv::Mat& image, cv::Point point, const Kernel& kernel) {
    const int half_across = static_cast<int>(kernel.across.size()) / 2;
    const int half_down = static_cast<int>(kernel.down.size()) / 2;
    std::int64_t sum = 0;
    for (std::size_t j = 0; j < kernel.down.size(); ++j) {
        const int row = cv::borderInterpolate(point.y + static_cast<int>(j) - half_down, image.rows,
                                              cv::BORDER_REFLECT_101);
        const uchar* pixels = image.ptr(row);
        std::int64_t across = 0;
        for (std::size_t i = 0; i < kernel.across.size(); ++i) {
            const int col = cv::borderInterpolate(point.x + static_cast<int>(i) - half_across,
                                                  image.cols, cv::BORDER_REFLECT_101);
            across += static_cast<std::int64_t>(kernel.across[i]) * pixels[col];
        }
        sum += kernel.down[j] * across;
    }
    return cv::saturate_cast<std::int16_t>(sum);
}

}  // namespace

std::vector<SobelDerivatives> sobel_at(const cv::Mat& image, const std::vector<cv::Point>& points,
                                       int ksize) {
    if (image.empty() || image.type() != CV_8UC1)
        throw std::invalid_argument("The image must be a non-empty 8-bit single-channel array");
    const Kernel along_x = derivative_kernel(1, 0, ksize);
    const Kernel along_y = derivative_kernel(0, 1, ksize);
    const cv::Rect inside({}, image.size());
    std::vector<SobelDerivatives> derivatives;
    derivatives.reserve(points.size());
    for (const cv::Point& point : points) {
        if (!inside.contains(point)) throw std::out_of_range("A point lies off the image");
        derivatives.push_back(
            {filtered_at(image, point, along_x), filtered_at(image, point, along_y)});
    }
    return derivatives;
}

}  // namespace lv::tw
