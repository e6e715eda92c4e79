/*
 * Checks the monitor retriever against what Qt reports for its screens: the count, the primary
 * index, and for each screen a record of width, height, primary flag and refresh rate truncated to
 * whole hertz. The survey retriever must return the same list. It also checks the record for a
 * missing screen and the edge cases of the rate conversion.
 */
#include "systemsurvey/retrievers/monitorvalueretriever.h"
#include "systemsurvey/retrievers/systemsurveyvalueretriever.h"

#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using systemsurvey::TMonitorInformation;
using systemsurvey::TMonitorValueRetriever;

namespace {

// The tests run under the offscreen platform, which has one screen.
TEST(TMonitorValueRetriever, ReportsTheScreensThatQtReports)
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    ASSERT_FALSE(screens.isEmpty());
    ASSERT_EQ(TMonitorValueRetriever::getNumberOfMonitors(), screens.size());
    EXPECT_EQ(TMonitorValueRetriever::getPrimaryMonitorID(), screens.indexOf(QGuiApplication::primaryScreen()));

    const std::vector<TMonitorInformation> monitors = TMonitorValueRetriever::getAllMonitorsInformation();
    ASSERT_EQ(monitors.size(), static_cast<size_t>(screens.size()));
    for (int index = 0; index < screens.size(); ++index) {
        const QScreen* screen = screens.at(index);
        const TMonitorInformation expected(static_cast<unsigned long>(screen->geometry().width()),
            static_cast<unsigned long>(screen->geometry().height()), screen == QGuiApplication::primaryScreen(),
            static_cast<unsigned long>(std::trunc(screen->refreshRate())));
        EXPECT_EQ(monitors[index], expected) << index;
        EXPECT_TRUE(monitors[index].isValid());
    }
    EXPECT_EQ(systemsurvey::TSystemSurveyValueRetriever().getAllMonitorsInformation(), monitors);
}

TEST(TMonitorValueRetriever, IndexWithoutAScreenGivesAZeroRecord)
{
    TMonitorInformation record(1920, 1080, true, 60);
    // Index 5 has no screen, so the record passed in, filled beforehand, must be overwritten with
    // zeros rather than left as it was.
    TMonitorValueRetriever::getMoniorInformation(5, record);
    EXPECT_EQ(record, TMonitorInformation(0, 0, false, 0));
    EXPECT_FALSE(record.isValid());
}

TEST(TMonitorValueRetriever, RefreshRateInWholeHertz)
{
    struct Case {
        double rate;
        unsigned long hertz;
    };
    // Fractions are cut off, so 59.94 gives 59. Negative, NaN, infinite and too large rates such
    // as 1e30 all give 0.
    const std::vector<Case> cases {
        {59.94, 59},
        {144.0, 144},
        {0.5, 0},
        {0.0, 0},
        {-60.0, 0},
        {std::numeric_limits<double>::quiet_NaN(), 0},
        {std::numeric_limits<double>::infinity(), 0},
        {1e30, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TMonitorValueRetriever::refreshRateInWholeHertz(c.rate), c.hertz) << c.rate;
}

}
