/*
 * Tests the ring-buffer stopwatch against a test clock whose nanoseconds are advanced by hand, so
 * each start and stop stores an exact duration. It checks the summaries over the kept
 * measurements, a stop without a start, a repeated start, rest, and the error for an oversized
 * capacity.
 */
#include "shared/time/ringbufferstopwatch.h"
#include "testclock.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

struct TStopWatchCase
{
    const char* name;
    unsigned long capacity;
    std::vector<qint64> measurements;
    qint64 minimum;
    qint64 maximum;
    qint64 total;
    qint64 average;
    qint64 elapsed;
    unsigned long stored;
};

TEST(RingBufferStopWatchTest, KeepsTheLastMeasurementsAndSummarisesThem)
{
    // With capacity 3, measuring 5, 1, 4 and 2 drops the oldest value, 5, and keeps 1, 4 and 2.
    // That gives minimum 1, maximum 4 and total 7. The average is 7/3, truncated to 2, and elapsed
    // is the last measurement, 2. Capacity 0 keeps nothing, and every summary is zero.
    const std::vector<TStopWatchCase> cases = {
        {"capacity 3 measuring 5, 1, 4, 2", 3, {5, 1, 4, 2}, 1, 4, 7, 2, 2, 3},
        {"capacity 0", 0, {5, 1}, 0, 0, 0, 0, 0, 0},
        {"nothing measured", 3, {}, 0, 0, 0, 0, 0, 0},
        // A clock set backwards; the average truncates toward zero.
        {"a negative sum", 3, {-4, -1, -2}, -4, -1, -7, -2, -2, 3},
    };
    for (const TStopWatchCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto clock = std::make_shared<TTestClock>();
        shared::TRingBufferStopWatch stopWatch(c.capacity, clock);
        for (const qint64 duration : c.measurements) {
            stopWatch.start();
            clock->nanoseconds += duration;
            stopWatch.stop();
        }
        EXPECT_EQ(stopWatch.getMinMeasuredTime().count(), c.minimum);
        EXPECT_EQ(stopWatch.getMaxMeasuredTime().count(), c.maximum);
        EXPECT_EQ(stopWatch.getTotalMeasuredTime().count(), c.total);
        EXPECT_EQ(stopWatch.getAvarageMeasuredTime().count(), c.average);
        EXPECT_EQ(stopWatch.getElapsedTime().count(), c.elapsed);
        EXPECT_EQ(stopWatch.getCurrentNumberOfStoredTimes(), c.stored);
        EXPECT_EQ(stopWatch.getMaxNumberOfStoredTimes(), c.capacity);
    }
}

TEST(RingBufferStopWatchTest, StopWithoutStartAndRestStoreNothing)
{
    auto clock = std::make_shared<TTestClock>();
    shared::TRingBufferStopWatch stopWatch(3, clock);
    stopWatch.stop();
    EXPECT_EQ(stopWatch.getCurrentNumberOfStoredTimes(), 0u);

    stopWatch.start();
    clock->nanoseconds += 10;
    // A second start while running restarts the measurement, so only the 5 ns after it count.
    stopWatch.start();
    clock->nanoseconds += 5;
    EXPECT_TRUE(stopWatch.isRunning());
    EXPECT_EQ(stopWatch.getElapsedTime().count(), 5);
    stopWatch.stop();
    EXPECT_FALSE(stopWatch.isRunning());
    EXPECT_EQ(stopWatch.getTotalMeasuredTime().count(), 5);

    stopWatch.start();
    // rest stops the watch and throws away the stored measurement, since the count drops from 1 to
    // 0. The later stop finds nothing running and stores nothing.
    stopWatch.rest();
    EXPECT_FALSE(stopWatch.isRunning());
    stopWatch.stop();
    EXPECT_EQ(stopWatch.getCurrentNumberOfStoredTimes(), 0u);
}

TEST(RingBufferStopWatchTest, ACapacityBeyondTheBufferRaisesLengthError)
{
    // A buffer of that many entries cannot be made, and the constructor must report this as
    // std::length_error.
    EXPECT_THROW(shared::TRingBufferStopWatch(ULONG_MAX, std::make_shared<TTestClock>()), std::length_error);
}

}
