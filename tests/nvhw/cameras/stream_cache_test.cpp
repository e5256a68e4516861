#include "nvhw/cameras/stream_cache.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using nvhw::cameras::Image;
using nvhw::cameras::StreamCache;

Image frame(int rows = 4) {
    return std::make_shared<const cv::Mat>(rows, 6, CV_8UC1, cv::Scalar(7));
}

TEST(StreamCache, HandsOutTheStoredFrameItselfUntilTheNextSet) {
    StreamCache cache;
    EXPECT_EQ(cache(), nullptr);
    const Image first = frame();
    cache.set(first);
    EXPECT_EQ(cache(), first);
    EXPECT_EQ(cache(), first);
    const Image second = frame();
    cache.set(second);
    EXPECT_EQ(cache(), second);
    cache.clear();
    EXPECT_EQ(cache(), nullptr);
}

TEST(StreamCache, RefusesAFrameWithoutPixelsAndKeepsThePreviousOne) {
    StreamCache cache;
    const Image kept = frame();
    cache.set(kept);
    EXPECT_THROW(cache.set(std::make_shared<const cv::Mat>()), std::invalid_argument);
    EXPECT_EQ(cache(), kept);
}

TEST(StreamCache, ReadersSeeWholeFramesWhileWritersReplaceThem) {
    StreamCache cache;
    std::vector<std::jthread> threads;
    for (int writer = 0; writer < 2; ++writer) {
        threads.emplace_back([&, writer] {
            for (int i = 0; i < 2000; ++i) cache.set(i % 7 == 0 ? nullptr : frame(writer + 1));
        });
    }
    for (int reader = 0; reader < 2; ++reader) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                if (const Image image = cache()) {
                    EXPECT_EQ(image->cols, 6);
                }
            }
        });
    }
}

}  // namespace
