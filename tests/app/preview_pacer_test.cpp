#include "app/preview_pacer.hpp"

#include <gtest/gtest.h>

namespace app {
namespace {

using namespace std::chrono_literals;

TEST(PreviewPacer, GivesOneTurnAPeriodWhoeverAsks) {
    std::chrono::steady_clock::time_point now{};
    PreviewPacer pacer{100ms, [&now] { return now; }};
    // Three tasks ask every 100 ms at their own phases, 0, 30 and 60 ms: one turn a period,
    // always to the first that asks once the period is over.
    int turns = 0;
    for (int period = 0; period < 10; ++period) {
        for (const auto phase : {0ms, 30ms, 60ms}) {
            now = std::chrono::steady_clock::time_point{} + period * 100ms + phase;
            const bool turn = pacer.take_turn();
            EXPECT_EQ(turn, phase == 0ms) << "period " << period << ", phase " << phase.count();
            turns += turn;
        }
    }
    EXPECT_EQ(turns, 10);
}

TEST(PreviewPacer, APeriodCountsFromTheLastTurnTaken) {
    std::chrono::steady_clock::time_point now{};
    PreviewPacer pacer{100ms, [&now] { return now; }};
    EXPECT_TRUE(pacer.take_turn());  // the first caller need not wait
    now += 99ms;
    EXPECT_FALSE(pacer.take_turn());
    now += 1ms;
    EXPECT_TRUE(pacer.take_turn());
    now += 250ms;  // a late caller takes its turn at once, and the next period counts from it
    EXPECT_TRUE(pacer.take_turn());
    now += 99ms;
    EXPECT_FALSE(pacer.take_turn());
}

}  // namespace
}  // namespace app
