#include "shared/net/ratefloor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr qint64 LARGEST = std::numeric_limits<qint64>::max();

// The floor is exact for every rate that a test hook takes, up to the largest qint64:
// a product that wrapped would let the floor fire at some looks and not at others. At
// 60 s the largest rate times the milliseconds wraps to a small negative number, which
// every answer would pass.
TEST(RateFloorTest, BelowTheFloorIsExactForEveryRate)
{
    struct TCase
    {
        const char* name;
        qint64 bytesPerSecond;
        qint64 received;
        std::chrono::milliseconds elapsed;
        bool below;
    };
    const std::vector<TCase> cases {
        {"the largest rate, nothing received", LARGEST, 0, 60000ms, true},
        {"the largest rate, a gigabyte received", LARGEST, qint64(1) << 30, 60000ms, true},
        {"the largest rate, the largest answer within a second", LARGEST, LARGEST, 999ms, false},
        {"the largest rate, the largest answer at a second", LARGEST, LARGEST, 1000ms, false},
        {"the largest rate, the largest answer past a second", LARGEST, LARGEST, 1001ms, true},
        {"the largest answer at an ordinary rate", 2048, LARGEST, 60000ms, false},
        {"just above an ordinary floor", 2048, 2048 * 60 + 1, 60000ms, false},
        {"exactly at an ordinary floor", 2048, 2048 * 60, 60000ms, false},
        {"just below an ordinary floor", 2048, 2048 * 60 - 1, 60000ms, true},
        {"half a byte short", 3, 4, 1500ms, true},
        {"half a byte over", 3, 5, 1500ms, false},
        {"nothing received", 2048, 0, 60000ms, true},
        {"nothing received under a zero floor", 0, 0, 60000ms, false},
        {"no time elapsed counts as a millisecond", 2048, 2, 0ms, true},
        {"enough for the first millisecond", 2048, 3, 0ms, false},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(shared::isBelowFloor(shared::TRateFloor {0ms, test.bytesPerSecond}, test.received, test.elapsed), test.below);
    }
}

// The rate that the texts print, rounded down, never wrapped to a negative one.
TEST(RateFloorTest, TheAverageRateIsRoundedDownAndNeverWraps)
{
    struct TCase
    {
        qint64 received;
        std::chrono::milliseconds elapsed;
        qint64 bytesPerSecond;
    };
    const std::vector<TCase> cases {
        {2048 * 60, 60000ms, 2048},
        {2048 * 60 - 1, 60000ms, 2047},
        {0, 60000ms, 0},
        {5, 0ms, 5000},
        {LARGEST, 1000ms, LARGEST},
        {LARGEST, 60000ms, LARGEST / 60},
        {LARGEST, 1ms, LARGEST},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(::testing::Message() << test.received << " bytes in " << test.elapsed.count() << " ms");
        EXPECT_EQ(shared::averageBytesPerSecond(test.received, test.elapsed), test.bytesPerSecond);
    }
}

}
