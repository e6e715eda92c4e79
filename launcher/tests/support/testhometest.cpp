#include "support/testhome.h"

#include <QByteArray>
#include <QDir>
#include <QProcessEnvironment>
#include <QStringList>

#include <gtest/gtest.h>

using korva::testing::TTestHome;

namespace {

struct TProcessState
{
    QString workingDirectory;
    QStringList environment;

    static TProcessState now() { return {QDir::currentPath(), QProcessEnvironment::systemEnvironment().toStringList()}; }

    // The variables ("NAME=value") that one of the two states has and the other has not.
    QStringList differencesTo(const TProcessState& other) const
    {
        QStringList differences;
        for (const QString& variable : environment + other.environment) {
            if (!environment.contains(variable) || !other.environment.contains(variable))
                differences << variable;
        }
        differences.sort();
        return differences;
    }
};

// A test that changes the process's working directory or environment and does not
// change them back (or fails before it does) leaves them to every test after it.
TEST(TTestHome, TearDownGivesBackTheWorkingDirectoryAndTheEnvironmentOfItsSetUp)
{
    qputenv("QUILLON_TEST_HOME_CHANGED", "before");
    qputenv("QUILLON_TEST_HOME_REMOVED", "before");
    const TProcessState before = TProcessState::now();

    TTestHome::setUp();
    ASSERT_TRUE(QDir::setCurrent(TTestHome::makeDirectory("elsewhere")));
    qputenv("QUILLON_TEST_HOME_CHANGED", "during");
    qunsetenv("QUILLON_TEST_HOME_REMOVED");
    qputenv("QUILLON_TEST_HOME_ADDED", "during");
    TTestHome::tearDown();

    const TProcessState after = TProcessState::now();
    qunsetenv("QUILLON_TEST_HOME_CHANGED");
    qunsetenv("QUILLON_TEST_HOME_REMOVED");
    qunsetenv("QUILLON_TEST_HOME_ADDED");
    EXPECT_EQ(after.workingDirectory, before.workingDirectory);
    EXPECT_EQ(after.differencesTo(before), QStringList());
}

}
