#include "tagwire/core/frame_buffer.hpp"

#include <gtest/gtest.h>

namespace tagwire {
namespace {

struct Framing {
    std::string name;
    std::vector<std::string> reads;
    std::vector<std::string> messages;
    std::string pending;
};

class FramingTest : public ::testing::TestWithParam<Framing> {};

TEST_P(FramingTest, DeliversCompleteBodies) {
    const Framing& framing = GetParam();
    FrameBuffer frames;
    std::vector<std::string> messages;
    for (const auto& read : framing.reads) {
        const auto taken = frames.append(read);
        messages.insert(messages.end(), taken.messages.begin(), taken.messages.end());
        EXPECT_EQ(taken.dropped, 0u);
    }
    EXPECT_EQ(messages, framing.messages);
    EXPECT_EQ(frames.pending(), framing.pending);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, FramingTest,
    ::testing::Values(Framing{"TwoFramesInOneRead",
                              {"\nTUNNEL|OK\r\nASYNCEVENT|3C01ABCD\r"},
                              {"TUNNEL|OK", "ASYNCEVENT|3C01ABCD"},
                              ""},
                      Framing{"SplitOverReads", {"\nTUN", "NEL|", "OK", "\r"}, {"TUNNEL|OK"}, ""},
                      Framing{"JunkBeforeTheStart", {"noise", "\nTUNNEL|OK\r"}, {"TUNNEL|OK"}, ""},
                      Framing{"JunkWaitsForTheNextFrame", {"noise"}, {}, "noise"},
                      Framing{"EmptyFrame", {"\n\r\nA\r"}, {"A"}, ""},
                      Framing{"StrayEndByte", {"x\ry", "\nA\r"}, {"A"}, ""},
                      Framing{"StartInsideAnUnfinishedFrame", {"\nAB\nCD\r"}, {"AB\nCD"}, ""},
                      Framing{"UnfinishedFrameWaits", {"\nTUNNEL|O"}, {}, "\nTUNNEL|O"},
                      Framing{"InvalidUtf8Dropped", {"\nA\xff\xc3", "B\xe2\x82\r"}, {"AB"}, ""},
                      Framing{"ValidUtf8Kept", {"\n\xc3\xa9\r"}, {"\xc3\xa9"}, ""}),
    [](const auto& info) { return info.param.name; });

TEST(FrameBufferBound, DropsTheOldestAndReportsOneOverflowUntilAFrameCompletes) {
    FrameBuffer frames(8);
    auto taken = frames.append("\n123456789");
    EXPECT_EQ(taken.dropped, 2u);
    EXPECT_TRUE(taken.overflow_began);
    EXPECT_EQ(frames.pending(), "23456789");

    taken = frames.append("abc");
    EXPECT_EQ(taken.dropped, 3u);
    EXPECT_FALSE(taken.overflow_began) << "one overflow, one report";
    EXPECT_EQ(frames.pending(), "56789abc");

    taken = frames.append("\nA\r");
    EXPECT_EQ(taken.messages, std::vector<std::string>{"A"});
    EXPECT_EQ(frames.pending(), "");
    EXPECT_TRUE(frames.append("\n12345678").overflow_began) << "a new overflow is reported again";
}

TEST(FrameBufferBound, FrameLongerThanTheLimitIsNeverDelivered) {
    FrameBuffer frames(8);
    EXPECT_TRUE(frames.append("\n123456789\r").messages.empty());
    EXPECT_EQ(frames.append("\nA\r").messages, std::vector<std::string>{"A"});
}

TEST(FrameBufferBound, DefaultLimitHoldsSixtyFourKibibytes) {
    FrameBuffer frames;
    const std::string frame = "\n" + std::string(FrameBuffer::DEFAULT_LIMIT - 2, 'A') + "\r";
    EXPECT_EQ(frames.append(frame).messages.size(), 1u);
    EXPECT_EQ(frames.append(std::string(FrameBuffer::DEFAULT_LIMIT + 1, 'x')).dropped, 1u);
}

}  // namespace
}  // namespace tagwire
