// The alignment plots: real PNG files as PLplot draws them off screen, read back with OpenCV.

#include "lv/tw/plots.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <thread>
#include <vector>

namespace lv_test {
namespace {

namespace fs = std::filesystem;
using lv::tw::ScanPoint;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

std::string bytes_of(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The file as a BGR image, after checking that it is a PNG file.
cv::Mat read_png(const fs::path& file) {
    const std::string bytes = bytes_of(file);
    if (bytes.rfind("\x89PNG\r\n\x1a\n", 0) != 0) {
        ADD_FAILURE() << file << " is not a PNG file";
        return {};
    }
    return cv::imdecode(cv::Mat(1, static_cast<int>(bytes.size()), CV_8U, (void*)bytes.data()),
                        cv::IMREAD_COLOR);
}

// Pixels of a dot colour in one part of the plot frame (in fractions of the page, top left
// first); the frame's own lines and labels are black and grey.
enum class Hue { red, blue, orange };

int count_hue(const cv::Mat& image, Hue hue, double left, double top, double right, double bottom) {
    int count = 0;
    for (int r = int(top * image.rows); r < int(bottom * image.rows); ++r) {
        for (int c = int(left * image.cols); c < int(right * image.cols); ++c) {
            const auto [b, g, red] = image.at<cv::Vec3b>(r, c).val;
            switch (hue) {
                case Hue::red:
                    count += red > 180 && g < 100 && b < 100;
                    break;
                case Hue::blue:
                    count += b > 140 && red < 100;
                    break;
                case Hue::orange:
                    count += red > 200 && g > 90 && g < 170 && b < 80;
                    break;
            }
        }
    }
    return count;
}

int count_not_white(const cv::Mat& image) {
    cv::Mat grey;
    cv::extractChannel(image, grey, 0);
    return image.rows * image.cols - cv::countNonZero(grey == 255);
}

// The plots' frames, inside their ticks: the scan's leaves room for its colour bar.
constexpr double SCAN_RIGHT = 0.77, FOCUS_RIGHT = 0.94, FRAME_TOP = 0.11, FRAME_BOTTOM = 0.89;

int scan_dots(const cv::Mat& image) {
    return count_hue(image, Hue::red, 0.11, FRAME_TOP, SCAN_RIGHT, FRAME_BOTTOM);
}

// A 5 x 5 grid of x and y from -2 to 2 degrees, its colour x + y: red top right.
std::vector<ScanPoint> scan_grid() {
    std::vector<ScanPoint> points;
    for (int x = -2; x <= 2; ++x)
        for (int y = -2; y <= 2; ++y) points.push_back({double(x), double(y), double(x + y)});
    return points;
}

// Selected-point sharpness rising along the sweep, all-point sharpness falling.
const std::vector<double> RISING{1, 2, 4, 8, 16, 32, 40};
const std::vector<double> FALLING{40, 32, 16, 8, 4, 2, 1};

class Plots : public testing::Test {
  protected:
    static void SetUpTestSuite() { unsetenv("DISPLAY"); }

    Plots() {
        std::string pattern = (fs::temp_directory_path() / "lv-plots-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no " + pattern);
        folder_ = pattern;
    }
    ~Plots() override {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    fs::path file(const std::string& name) const { return folder_ / name; }

    fs::path folder_;
};

TEST_F(Plots, MatrixScanIsAScatterColouredFromWhiteToRed) {
    lv::tw::plot_matrix_scan(file("matrix_scan_locating.png"), scan_grid(), "locating");

    const cv::Mat image = read_png(file("matrix_scan_locating.png"));
    ASSERT_FALSE(image.empty());
    EXPECT_EQ(image.size(), cv::Size(800, 600));
    // the highest colours, top right, are red; the lowest, bottom left, are not
    const double middle_x = (0.11 + SCAN_RIGHT) / 2;
    EXPECT_GT(count_hue(image, Hue::red, middle_x, FRAME_TOP, SCAN_RIGHT, 0.5), 20);
    EXPECT_EQ(count_hue(image, Hue::red, 0.11, 0.5, middle_x, FRAME_BOTTOM), 0);
    // the colour bar beside the frame runs up to red
    EXPECT_GT(count_hue(image, Hue::red, SCAN_RIGHT + 0.02, 0, 1, 1), 100);
}

TEST_F(Plots, AutofocusShowsBothSeriesAgainstTheirPositions) {
    lv::tw::plot_autofocus(file("autofocus.png"), RISING, FALLING);

    const cv::Mat image = read_png(file("autofocus.png"));
    ASSERT_FALSE(image.empty());
    EXPECT_EQ(image.size(), cv::Size(800, 600));
    // the selected points' sharpness rises, all points' falls; the legend sits top right
    EXPECT_GT(count_hue(image, Hue::orange, 0.11, FRAME_TOP, 0.4, 0.4), 0);
    EXPECT_EQ(count_hue(image, Hue::blue, 0.11, FRAME_TOP, 0.4, 0.4), 0);
    EXPECT_GT(count_hue(image, Hue::blue, 0.11, 0.75, 0.4, FRAME_BOTTOM), 0);
    EXPECT_EQ(count_hue(image, Hue::orange, 0.11, 0.75, 0.4, FRAME_BOTTOM), 0);
    EXPECT_GT(count_hue(image, Hue::orange, 0.6, 0.75, FOCUS_RIGHT, FRAME_BOTTOM), 0);
    EXPECT_EQ(count_hue(image, Hue::blue, 0.6, 0.75, FOCUS_RIGHT, FRAME_BOTTOM), 0);
}

TEST_F(Plots, WithoutDataStillWriteTheirFrame) {
    lv::tw::plot_matrix_scan(file("scan.png"), {}, "refining");
    lv::tw::plot_autofocus(file("focus.png"), {}, {});

    const cv::Mat scan = read_png(file("scan.png"));
    const cv::Mat focus = read_png(file("focus.png"));
    ASSERT_FALSE(scan.empty());
    ASSERT_FALSE(focus.empty());
    EXPECT_GT(count_not_white(scan), 2000);
    EXPECT_GT(count_not_white(focus), 2000);
    EXPECT_EQ(scan_dots(scan), 0);
    // the legend's two dots only
    EXPECT_LT(count_hue(focus, Hue::blue, 0, 0, 1, 1), 100);
}

TEST_F(Plots, LeaveOutValuesThatAreNotFinite) {
    const std::vector<ScanPoint> finite{{0, 0, 1}, {1, 1, 5}};
    std::vector<ScanPoint> mixed = finite;
    mixed.insert(mixed.begin(), {{NaN, 0, 1}, {0, INF, 1}, {2, 2, NaN}, {3, 3, -INF}});
    lv::tw::plot_matrix_scan(file("finite.png"), finite, "refining");
    lv::tw::plot_matrix_scan(file("mixed.png"), mixed, "refining");
    EXPECT_EQ(bytes_of(file("mixed.png")), bytes_of(file("finite.png")));

    lv::tw::plot_matrix_scan(file("none.png"), std::vector<ScanPoint>{{NaN, NaN, NaN}}, "x");
    lv::tw::plot_matrix_scan(file("empty.png"), {}, "x");
    EXPECT_EQ(bytes_of(file("none.png")), bytes_of(file("empty.png")));

    // a value left out keeps the others at their positions
    const std::vector<double> selected{9, NaN, 3, INF, 5}, all{NaN, NaN, NaN, -INF, 0};
    lv::tw::plot_autofocus(file("focus.png"), selected, all);
    const cv::Mat focus = read_png(file("focus.png"));
    ASSERT_FALSE(focus.empty());
    EXPECT_GT(count_hue(focus, Hue::blue, 0.11, FRAME_TOP, 0.4, 0.4), 0);
    EXPECT_GT(count_hue(focus, Hue::orange, 0.8, 0.75, FOCUS_RIGHT, FRAME_BOTTOM), 0);
}

TEST_F(Plots, AFailedWriteThrowsAndLeavesTheFileAsItWas) {
    try {
        lv::tw::plot_autofocus(folder_ / "missing" / "autofocus.png", RISING, FALLING);
        FAIL() << "a plot written into a missing folder";
    } catch (const lv::tw::PlotError& error) {
        EXPECT_NE(std::string(error.what()).find("missing/autofocus.png"), std::string::npos)
            << error.what();
    }

    // a folder in the file's place cannot be replaced
    fs::create_directory(file("taken.png"));
    EXPECT_THROW(lv::tw::plot_matrix_scan(file("taken.png"), scan_grid(), "locating"),
                 lv::tw::PlotError);
    EXPECT_TRUE(fs::is_directory(file("taken.png")));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1)
        << "a partial file was left behind";

    // a file that exists is replaced whole
    lv::tw::plot_autofocus(file("autofocus.png"), {}, {});
    lv::tw::plot_autofocus(file("autofocus.png"), RISING, FALLING);
    EXPECT_FALSE(read_png(file("autofocus.png")).empty());
}

TEST_F(Plots, TwoThreadsPlottingAtOnceDrawWhatEachDrawsAlone) {
    lv::tw::plot_matrix_scan(file("scan-alone.png"), scan_grid(), "locating");
    lv::tw::plot_autofocus(file("focus-alone.png"), RISING, FALLING);

    constexpr int ROUNDS = 4;
    std::thread scans([&] {
        for (int i = 0; i < ROUNDS; ++i)
            lv::tw::plot_matrix_scan(file("scan-" + std::to_string(i) + ".png"), scan_grid(),
                                     "locating");
    });
    std::thread focus([&] {
        for (int i = 0; i < ROUNDS; ++i)
            lv::tw::plot_autofocus(file("focus-" + std::to_string(i) + ".png"), RISING, FALLING);
    });
    scans.join();
    focus.join();

    const std::string scan_alone = bytes_of(file("scan-alone.png"));
    const std::string focus_alone = bytes_of(file("focus-alone.png"));
    for (int i = 0; i < ROUNDS; ++i) {
        EXPECT_EQ(bytes_of(file("scan-" + std::to_string(i) + ".png")), scan_alone) << i;
        EXPECT_EQ(bytes_of(file("focus-" + std::to_string(i) + ".png")), focus_alone) << i;
    }
}

}  // namespace
}  // namespace lv_test
