/*
 * Checks that a highlight timer reports its state through getHighlighted and the highlighted
 * property. It emits changed on each start and on each stop that ends the highlight, and keeps a
 * protected highlight, started with true, until a forced stop or its time-out.
 */
#include "shared/signals/highlighttimer.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <chrono>

namespace {

// Upper bound for waiting on a signal; the wait returns as soon as the signal arrives, so the size
// matters only on a stalled run.
const int GENEROUS_WAIT_MS = 60000;
// Longer than any test runs, so that no highlight ends by itself.
const std::chrono::milliseconds LONG_HIGHLIGHT = std::chrono::hours(1);
const std::chrono::milliseconds SHORT_HIGHLIGHT(1);

TEST(HighlightTimerTest, ProtectedHighlightEndsOnlyByForce)
{
    shared::THighlightTimer timer(LONG_HIGHLIGHT);
    EXPECT_EQ(timer.getTimerLength(), LONG_HIGHLIGHT);
    QSignalSpy changed(&timer, &shared::THighlightTimer::changed);
    EXPECT_FALSE(timer.getHighlighted());

    timer.start(true);
    EXPECT_TRUE(timer.getHighlighted());
    EXPECT_TRUE(timer.property("highlighted").toBool());
    EXPECT_EQ(changed.count(), 1);

    // A later ordinary start keeps the protection.
    timer.start(false);
    // Starting again emits changed even though the highlight was already on.
    EXPECT_EQ(changed.count(), 2);
    timer.stop(false);
    EXPECT_TRUE(timer.getHighlighted());
    EXPECT_EQ(changed.count(), 2);

    timer.stop(true);
    EXPECT_FALSE(timer.getHighlighted());
    EXPECT_EQ(changed.count(), 3);

    // The forced stop ended the protection too.
    timer.start(false);
    timer.stop(false);
    EXPECT_FALSE(timer.getHighlighted());
    // Both calls now emit changed, so 3 + 2 = 5.
    EXPECT_EQ(changed.count(), 5);
}

TEST(HighlightTimerTest, TimeOutReportsTheProtectionAndEndsIt)
{
    shared::THighlightTimer timer(SHORT_HIGHLIGHT);
    QSignalSpy changed(&timer, &shared::THighlightTimer::changed);
    QSignalSpy timeout(&timer, &shared::THighlightTimer::timeout);

    timer.start(true);
    ASSERT_TRUE(timeout.wait(GENEROUS_WAIT_MS));
    ASSERT_EQ(timeout.count(), 1);
    // The time-out's argument is true because the highlight was protected.
    EXPECT_TRUE(timeout.at(0).at(0).toBool());
    // One change for the start and one for the time-out ending the highlight.
    EXPECT_EQ(changed.count(), 2);
    EXPECT_FALSE(timer.getHighlighted());

    // The next highlight is an ordinary one again.
    timer.start(false);
    timer.stop(false);
    EXPECT_FALSE(timer.getHighlighted());

    timer.start(false);
    ASSERT_TRUE(timeout.wait(GENEROUS_WAIT_MS));
    EXPECT_FALSE(timeout.at(1).at(0).toBool());
}

}
