/*
 * Tests the time-lapse clock, which reads a source clock and scales the source's progress by a
 * factor that can be changed, paused and resumed. The source is a TTestClock that the test moves
 * by hand. Table cases each build a fresh source at 5 s with a lapse clock over it, apply a setup,
 * advance the source, and check both the reading and the factor. Other tests check that a changed
 * factor applies only from then on and how a start date-time and an offset place the reading. The
 * last test checks that readings saturate at the 64-bit ends and that non-finite factors are
 * refused.
 */
#include "shared/time/timelapseclockservice.h"
#include "testclock.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <vector>

namespace {

// Nanoseconds per second, which is the unit of the source readings.
const qint64 SECOND = 1000000000;
// A nonzero start shows that the lapse clock begins at the source's current reading rather than at
// zero.
const qint64 SOURCE_START = 5 * SECOND;

// Each step advances the source by one second and then reads the lapse clock.
TEST(TimeLapseClockServiceTest, ScalesPausesAndResumesTheSourcesProgress)
{
    using TStep = std::function<void(shared::TTimeLapseClockService&)>;
    const TStep none = [](shared::TTimeLapseClockService&) {};
    struct TCase
    {
        const char* name;
        TStep setUp;
        qint64 expectedAdvance;
        double expectedFactor;
    };
    // Resume with no earlier pause leaves factor 0, which stops the clock. Pause is ignored while
    // the factor is negative. In the last case only the pause at factor 3 saves a value, so resume
    // brings back 3, not -1.
    const std::vector<TCase> cases = {
        {"factor 1 at start", none, SECOND, 1.0},
        {"factor 2", [](auto& clock) { clock.setTimeLapseFactor(2); }, 2 * SECOND, 2.0},
        {"factor 0.5", [](auto& clock) { clock.setTimeLapseFactor(0.5); }, SECOND / 2, 0.5},
        {"paused", [](auto& clock) { clock.pause(); }, 0, 0.0},
        {"paused and resumed at factor 2",
         [](auto& clock) { clock.setTimeLapseFactor(2); clock.pause(); clock.resume(); }, 2 * SECOND, 2.0},
        {"resumed before any pause stops the clock", [](auto& clock) { clock.resume(); }, 0, 0.0},
        {"pause with a negative factor does nothing",
         [](auto& clock) { clock.setTimeLapseFactor(-1); clock.pause(); }, -SECOND, -1.0},
        {"resume after a pause with a negative factor takes the last saved one",
         [](auto& clock) { clock.setTimeLapseFactor(3); clock.pause(); clock.setTimeLapseFactor(-1); clock.pause(); clock.resume(); },
         3 * SECOND, 3.0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto source = std::make_shared<TTestClock>();
        source->nanoseconds = SOURCE_START;
        shared::TTimeLapseClockService clock(source);
        EXPECT_EQ(clock.getCurrentNanoseconds(), SOURCE_START);
        c.setUp(clock);
        // Read after the setup so that only the second added next is scaled by the case's factor.
        const qint64 before = clock.getCurrentNanoseconds();
        source->nanoseconds += SECOND;
        EXPECT_EQ(clock.getCurrentNanoseconds() - before, c.expectedAdvance);
        EXPECT_EQ(clock.timeLapseFactor(), c.expectedFactor);
    }
}

TEST(TimeLapseClockServiceTest, AChangedFactorAppliesFromThatMomentOnly)
{
    auto source = std::make_shared<TTestClock>();
    shared::TTimeLapseClockService clock(source);
    source->nanoseconds = 2 * SECOND;
    clock.setTimeLapseFactor(3);
    source->nanoseconds = 3 * SECOND;
    // 2 s of the source pass at factor 1, then 1 s passes at factor 3, giving 2 + 3 = 5 s. The
    // millisecond and microsecond readings are the same instant in coarser units.
    EXPECT_EQ(clock.getCurrentNanoseconds(), 2 * SECOND + 3 * SECOND);
    EXPECT_EQ(clock.getCurrentMilliseconds(), 5000);
    EXPECT_EQ(clock.getCurrentMicroseconds(), 5000000);

    // The same factor again does not read the source.
    const int readings = source->readings;
    // Setting the same factor again does not read the source, as the unchanged readings count
    // shows.
    clock.setTimeLapseFactor(3);
    EXPECT_EQ(source->readings, readings);
}

TEST(TimeLapseClockServiceTest, StartDateTimeAndOffsetPlaceTheReading)
{
    auto source = std::make_shared<TTestClock>();
    shared::TTimeLapseClockService clock(source);
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(1600000000000, Qt::UTC);
    clock.setStartDateTime(start);
    // Until the source moves, the reading is exactly the start date-time.
    EXPECT_EQ(clock.getCurrentDateTime().toMSecsSinceEpoch(), start.toMSecsSinceEpoch());

    source->nanoseconds = 2 * SECOND;
    EXPECT_EQ(clock.getCurrentDateTime().toMSecsSinceEpoch(), start.toMSecsSinceEpoch() + 2000);

    // The offset replaces the lapse time elapsed so far: after 2 s, setting 1 min gives start plus
    // 60000 ms, not 62000 ms.
    clock.setCurrentOffsetToStartTime(std::chrono::minutes(1));
    EXPECT_EQ(clock.getCurrentDateTime().toMSecsSinceEpoch(), start.toMSecsSinceEpoch() + 60000);
}

// Readings beyond the 64-bit range stay at its ends instead of wrapping around, and a
// factor that is not a finite number is refused.
TEST(TimeLapseClockServiceTest, ReadingsSaturateAtTheRepresentableRange)
{
    const qint64 largest = std::numeric_limits<qint64>::max();
    const qint64 smallest = std::numeric_limits<qint64>::min();
    // 116 days is 10022400 s. At factor 1000 that is about 1.0e19 ns, which is above the signed
    // 64-bit top of about 9.22e18.
    const qint64 days116 = 116LL * 24 * 3600 * SECOND;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    using TStep = std::function<void(shared::TTimeLapseClockService&)>;
    struct TCase
    {
        const char* name;
        TStep setUp;
        qint64 sourceAdvance;
        qint64 expectedReading;
        double expectedFactor;
    };
    // With a negative factor the reading sits 5 s above the bottom, because the 5 s read before
    // the factor was set still count. The years 2300 and 1600 lie outside what signed 64-bit
    // nanoseconds since the epoch can hold, so the start saturates. The later 1 s advance then
    // lifts the 1600 case just off the bottom. A NaN factor is refused and factor 2 stays; an
    // infinite factor is refused and factor 1 stays.
    const std::vector<TCase> cases = {
        {"factor 1000 over 116 days", [](auto& clock) { clock.setTimeLapseFactor(1000); }, days116, largest, 1000.0},
        {"factor -1000 over 116 days", [](auto& clock) { clock.setTimeLapseFactor(-1000); }, days116,
         smallest + SOURCE_START, -1000.0},
        {"largest finite factor", [](auto& clock) { clock.setTimeLapseFactor(std::numeric_limits<double>::max()); },
         SECOND, largest, std::numeric_limits<double>::max()},
        {"lapse time summed past the top",
         [=](auto& clock) { clock.setCurrentOffsetToStartTime(std::chrono::nanoseconds(largest - SECOND)); },
         2 * SECOND, largest, 1.0},
        {"start date after 2262",
         [](auto& clock) { clock.setStartDateTime(QDateTime(QDate(2300, 1, 1), QTime(0, 0), Qt::UTC)); }, SECOND,
         largest, 1.0},
        {"start date before 1677",
         [](auto& clock) { clock.setStartDateTime(QDateTime(QDate(1600, 1, 1), QTime(0, 0), Qt::UTC)); }, SECOND,
         smallest + SECOND, 1.0},
        {"not a number", [=](auto& clock) { clock.setTimeLapseFactor(2); clock.setTimeLapseFactor(nan); }, SECOND,
         SOURCE_START + 2 * SECOND, 2.0},
        {"infinite", [=](auto& clock) { clock.setTimeLapseFactor(infinity); }, SECOND, SOURCE_START + SECOND, 1.0},
        {"minus infinity", [=](auto& clock) { clock.setTimeLapseFactor(-infinity); }, SECOND, SOURCE_START + SECOND, 1.0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto source = std::make_shared<TTestClock>();
        source->nanoseconds = SOURCE_START;
        shared::TTimeLapseClockService clock(source);
        c.setUp(clock);
        source->nanoseconds += c.sourceAdvance;
        EXPECT_EQ(clock.getCurrentNanoseconds(), c.expectedReading);
        EXPECT_EQ(clock.timeLapseFactor(), c.expectedFactor);
    }
}

}
