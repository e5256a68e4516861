#include "lv/tw/blocking_queue.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace lv::tw::testing {
namespace {

using namespace std::chrono_literals;

constexpr int LOST = -1;

std::vector<int> take_all(BlockingQueue<int>& queue) {
    std::vector<int> taken;
    while (const std::optional<int> item = queue.try_take()) taken.push_back(*item);
    return taken;
}

TEST(BlockingQueue, KeepsThePlaceOfEveryItemThatFoundItFull) {
    BlockingQueue<int> queue(2, LOST);
    EXPECT_TRUE(queue.try_put(1));
    EXPECT_TRUE(queue.try_put(2));
    EXPECT_FALSE(queue.try_put(3));
    EXPECT_FALSE(queue.try_put(4));
    EXPECT_EQ(queue.size(), 4u);
    EXPECT_EQ(queue.take(), 1);
    EXPECT_TRUE(queue.try_put(5));  // room again, after the two lost places
    EXPECT_FALSE(queue.try_put(6));
    EXPECT_EQ(take_all(queue), (std::vector{2, LOST, LOST, 5, LOST}));
    EXPECT_EQ(queue.size(), 0u);
    EXPECT_TRUE(queue.try_put(7));
    EXPECT_EQ(take_all(queue), (std::vector{7}));
}

TEST(BlockingQueue, DrainRemovesItemsAndKeptPlaces) {
    BlockingQueue<int> queue(1, LOST);
    queue.try_put(1);
    queue.try_put(2);
    EXPECT_EQ(queue.drain(), 2u);
    EXPECT_EQ(queue.size(), 0u);
    EXPECT_FALSE(queue.try_take());
    EXPECT_TRUE(queue.try_put(3));
    EXPECT_EQ(take_all(queue), (std::vector{3}));
}

TEST(BlockingQueue, TakeWaitsForTheNextItem) {
    BlockingQueue<int> queue(4, LOST);
    std::jthread producer([&] {
        std::this_thread::sleep_for(20ms);
        queue.try_put(1);
    });
    EXPECT_EQ(queue.take(), 1);
}

TEST(BlockingQueue, TakeForGivesUpAfterItsTimeOut) {
    BlockingQueue<int> queue(4, LOST);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(queue.take_for(30ms));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
    queue.try_put(2);
    EXPECT_EQ(queue.take_for(30ms), 2);
}

TEST(BlockingQueue, AStopRequestEndsAWaitingTake) {
    BlockingQueue<int> queue(4, LOST);
    std::stop_source stop;
    std::jthread stopper([&] {
        std::this_thread::sleep_for(20ms);
        stop.request_stop();
    });
    EXPECT_FALSE(queue.take(stop.get_token()));
    EXPECT_FALSE(queue.take_for(10s, stop.get_token()));
}

TEST(BlockingQueue, PutWaitsForRoomUnlessStopped) {
    BlockingQueue<int> queue(1, LOST);
    queue.try_put(1);
    std::jthread consumer([&] {
        std::this_thread::sleep_for(20ms);
        queue.take();
    });
    EXPECT_TRUE(queue.put(2));
    consumer.join();
    EXPECT_EQ(take_all(queue), (std::vector{2}));

    queue.try_put(3);
    std::stop_source stop;
    stop.request_stop();
    EXPECT_FALSE(queue.put(4, stop.get_token()));
    EXPECT_EQ(take_all(queue), (std::vector{3}));
}

TEST(BlockingQueue, NeedsRoomForOneItem) {
    EXPECT_THROW(BlockingQueue<int>(0, LOST), std::invalid_argument);
}

}  // namespace
}  // namespace lv::tw::testing
