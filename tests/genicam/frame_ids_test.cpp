#include "genicam/frame_ids.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<std::uint64_t> counts(std::vector<std::uint64_t> camera_ids) {
    genicam::FrameIds ids;
    std::vector<std::uint64_t> result;
    for (const auto id : camera_ids) result.push_back(ids.count(id));
    return result;
}

TEST(FrameIds, CountFromTheFirstFrameOverGapsAndSixteenBitWraps) {
    EXPECT_EQ(counts({1, 2, 3}), (std::vector<std::uint64_t>{0, 1, 2}));
    EXPECT_EQ(counts({7, 8, 10}), (std::vector<std::uint64_t>{0, 1, 3})) << "a dropped frame";
    EXPECT_EQ(counts({65534, 65535, 1, 2}), (std::vector<std::uint64_t>{0, 1, 2, 3}));
    EXPECT_EQ(counts({65535, 2}), (std::vector<std::uint64_t>{0, 2})) << "a drop across the wrap";
    EXPECT_EQ(counts({70000, 70001}), (std::vector<std::uint64_t>{0, 1})) << "64-bit ids";
}

}  // namespace
