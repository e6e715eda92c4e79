/*
 * Tests the reply limits: the transfer-rate window that a test hook may shorten, combining two
 * `TReplyLimits` into the tighter of each limit, and the hook that may raise a floor's rate. Each
 * hook case sets its environment variable through a `TEnvironmentVariable` that lives for one loop
 * pass. The function under test is then read while that value is in place.
 */
#include "shared/net/replylimits.h"
#include "shared/system/testhook.h"
#include "support/environmentvariable.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

namespace {

using korva::testing::TEnvironmentVariable;
using namespace std::chrono_literals;

const char* const RATE_WINDOW_VARIABLE = "QUILLON_LAUNCHER_TEST_TRANSFER_RATE_WINDOW_MS";

// A test hook may make the rule's window shorter, never longer: a window of days
// would switch the rule off.
TEST(TransferRateWindowTest, TheHookOnlyShortensTheWindow)
{
    struct TCase
    {
        std::optional<QByteArray> value;
        std::chrono::milliseconds window;
    };
    // Only values from 1 to 29999 shorten the 30000 ms window. Unset, zero, negative, non-numeric
    // and larger values all leave 30000 ms, so 2147483647 gives 30000 ms too.
    const std::vector<TCase> cases {
        {std::nullopt, 30000ms},
        {QByteArray("1000"), 1000ms},
        {QByteArray("29999"), 29999ms},
        {QByteArray("30000"), 30000ms},
        {QByteArray("30001"), 30000ms},
        {QByteArray("2147483647"), 30000ms},
        {QByteArray("0"), 30000ms},
        {QByteArray("-5"), 30000ms},
        {QByteArray("soon"), 30000ms},
    };
    for (const TCase& test : cases) {
        // The trace shows "unset" for the case where the variable is absent.
        SCOPED_TRACE(test.value.value_or("unset").toStdString());
        const TEnvironmentVariable variable(RATE_WINDOW_VARIABLE, test.value);
        EXPECT_EQ(shared::transferRateWindow().count(), test.window.count());
    }
}

// Of two limits the tighter of each: the smaller bound, the earlier deadline, the higher
// rate and the shorter grace, whichever of the two brings it.
TEST(ReplyLimitsTest, TightenedByTakesTheTighterOfEach)
{
    using shared::TRateFloor;
    using shared::TReplyLimits;
    struct TCase
    {
        const char* name;
        TReplyLimits first;
        TReplyLimits second;
        qint64 bound;
        // A combined result with no deadline is expected to report a deadline of 0 ms.
        std::chrono::milliseconds deadline; // zero: none
        std::optional<TRateFloor> floor;
    };
    // The floor case with 60000 ms and 4096 against 1000 ms and 2048 shows that rate and grace are
    // taken independently: the result, 1000 ms and 4096, comes from neither side alone.
    const std::vector<TCase> cases {
        {"bounds alone", TReplyLimits(100), TReplyLimits(50), 50, 0ms, std::nullopt},
        {"a deadline on one side", TReplyLimits(100), TReplyLimits(200, 5000ms), 100, 5000ms, std::nullopt},
        {"the earlier deadline", TReplyLimits(100, 1000ms), TReplyLimits(100, 5000ms), 100, 1000ms, std::nullopt},
        {"a floor on one side", TReplyLimits(100, TRateFloor {60000ms, 2048}), TReplyLimits(50), 50, 0ms, TRateFloor {60000ms, 2048}},
        {"the higher rate and the shorter grace", TReplyLimits(100, TRateFloor {60000ms, 4096}),
            TReplyLimits(100, TRateFloor {1000ms, 2048}), 100, 0ms, TRateFloor {1000ms, 4096}},
        {"a floor and a deadline", TReplyLimits(100, TRateFloor {60000ms, 2048}), TReplyLimits(100, 3000ms), 100, 3000ms,
            TRateFloor {60000ms, 2048}},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.name);
        // Each pair is tightened both ways, so the result must not depend on which limit is the
        // receiver.
        for (const TReplyLimits& tightest : {test.first.tightenedBy(test.second), test.second.tightenedBy(test.first)}) {
            EXPECT_EQ(tightest.maximumBytes(), test.bound);
            EXPECT_EQ(tightest.hasDeadline(), test.deadline.count() > 0);
            EXPECT_EQ(tightest.deadline().count(), test.deadline.count());
            // ASSERT rather than EXPECT, so that `floor()` is never read on a result that has
            // none.
            ASSERT_EQ(tightest.hasFloor(), test.floor.has_value());
            if (test.floor) {
                EXPECT_EQ(tightest.floor().grace.count(), test.floor->grace.count());
                EXPECT_EQ(tightest.floor().bytesPerSecond, test.floor->bytesPerSecond);
            }
        }
    }
}

// A test hook makes a floor stricter, never looser.
TEST(TestHookTest, AFloorsRateIsOnlyRaised)
{
    struct TCase
    {
        std::optional<QByteArray> value;
        qint64 rate;
    };
    // Only numbers above the given 2048 replace it, so 2049 does. 1, zero, negative and
    // non-numeric values leave 2048.
    const std::vector<TCase> cases {
        {std::nullopt, 2048},
        {QByteArray("65536"), 65536},
        {QByteArray("2049"), 2049},
        {QByteArray("1"), 2048},
        {QByteArray("0"), 2048},
        {QByteArray("-70000"), 2048},
        {QByteArray("fast"), 2048},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.value.value_or("unset").toStdString());
        const TEnvironmentVariable variable("QUILLON_LAUNCHER_TEST_DOCUMENT_FLOOR_BYTES_PER_SECOND", test.value);
        // The function is given the name of the variable set just above and 2048 as the rate it
        // may only raise.
        EXPECT_EQ(shared::raisedByTestHook("QUILLON_LAUNCHER_TEST_DOCUMENT_FLOOR_BYTES_PER_SECOND", 2048), test.rate);
    }
}

}
