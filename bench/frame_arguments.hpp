#pragma once
// The grey frames a frame benchmark is given on its command line, each named by its size.

#include <cstdlib>
#include <iostream>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

namespace bench {

struct NamedFrame {
    std::string size;  // "<columns>x<rows>"
    std::shared_ptr<const cv::Mat> frame;
};

// The frames of the arguments left after benchmark::Initialize; exits with 2 and `usage` when
// there are none or one cannot be read.
inline std::vector<NamedFrame> frames_from_arguments(int argc, char** argv, const char* usage) {
    if (argc < 2) {
        std::cerr << "usage: " << usage << '\n';
        std::exit(2);
    }
    std::vector<NamedFrame> frames;
    for (int i = 1; i < argc; ++i) {
        auto frame = std::make_shared<const cv::Mat>(cv::imread(argv[i], cv::IMREAD_GRAYSCALE));
        if (frame->empty()) {
            std::cerr << "cannot read " << argv[i] << '\n';
            std::exit(2);
        }
        frames.push_back({std::to_string(frame->cols) + "x" + std::to_string(frame->rows), frame});
    }
    return frames;
}

}  // namespace bench
