#include "shared/time/clockservice.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <type_traits>

namespace {

TEST(ClockServiceTest, ConvertToStringUsesTheTwentyFourHourClockAndMilliseconds)
{
    const QDateTime dateTime(QDate(2021, 3, 4), QTime(17, 5, 9, 7));
    EXPECT_EQ(shared::IClockService::convertToString(dateTime), "2021-03-04 17:05:09,007");
}

TEST(ClockServiceTest, UnixTimestampIsTheCurrentTimeInAnUnsignedThirtyTwoBitCount)
{
    // Signed, the count would turn negative in January 2038.
    static_assert(std::is_same<decltype(shared::GetCurrentUnixTimestamp()), quint32>::value,
                  "the timestamp must hold beyond 2038");
    // The precise wall clock on both sides: time() reads a coarse clock, which can lag a
    // tick behind and so still show the previous second.
    const auto now = [] {
        const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
        return static_cast<quint32>(std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch).count());
    };
    const quint32 before = now();
    const quint32 timestamp = shared::GetCurrentUnixTimestamp();
    const quint32 after = now();
    EXPECT_LE(before, timestamp);
    EXPECT_LE(timestamp, after);
}

TEST(ClockServiceTest, RoundsDownToWholeSecondsTowardZero)
{
    EXPECT_EQ(shared::RoundDownToSecondGranularity(std::chrono::milliseconds(1999)).count(), 1);
    EXPECT_EQ(shared::RoundDownToSecondGranularity(std::chrono::milliseconds(-1999)).count(), -1);
}

TEST(ClockServiceTest, OffsetShiftsTheMonotonicReadings)
{
    auto plain = shared::CreateSharedClockService();
    shared::TClockService shifted(std::chrono::hours(1));
    const qint64 shiftedElapsed = shifted.getCurrentMilliseconds() - 3600000;
    const qint64 plainElapsed = plain->getCurrentMilliseconds();
    // The shifted clock started after the plain one and was read before it.
    EXPECT_GE(shiftedElapsed, 0);
    EXPECT_LE(shiftedElapsed, plainElapsed);
}

TEST(ClockServiceTest, OffsetsBeyondTheNanosecondRangeSaturate)
{
    // 300 years do not fit into signed 64-bit nanoseconds.
    const std::chrono::milliseconds years300 = std::chrono::hours(24 * 365 * 300);
    EXPECT_EQ(shared::TClockService(years300).getCurrentNanoseconds(), std::numeric_limits<qint64>::max());
    // The time elapsed since the construction still counts up from the bottom.
    const qint64 early = shared::TClockService(-years300).getCurrentNanoseconds();
    EXPECT_LT(quint64(early) - quint64(std::numeric_limits<qint64>::min()), quint64(60) * 1000000000);
    EXPECT_EQ(shared::TClockService(std::chrono::milliseconds::max()).getCurrentMilliseconds(),
              std::numeric_limits<qint64>::max() / 1000000);
}

}
