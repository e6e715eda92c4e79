#include "support/httptestserver.h"
#include "support/launcherbundle.h"
#include "support/testhome.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <memory>

using korva::testing::THttpAnswer;
using korva::testing::THttpTestServer;
using korva::testing::TLauncherBundle;
using korva::testing::TTestHome;

namespace {

class LauncherProcessTest : public ::testing::Test
{
protected:
    LauncherProcessTest()
        : bundle(TTestHome::makeDirectory("bundle"), LAUNCHER_EXECUTABLE, LAUNCHER_CATALOGUE)
    {
        // The configuration is never answered, so a started launcher keeps running.
        server.setAnswer("/launcher.json", THttpAnswer::ok().heldUntilReleased());
        bundle.writeSettings(TLauncherBundle::settings(server.url("/launcher.json")));
    }

    static void stop(QProcess& process)
    {
        process.kill();
        process.waitForFinished();
    }

    THttpTestServer server;
    TLauncherBundle bundle;
};

TEST_F(LauncherProcessTest, FirstStartCreatesTheDataDirectoryAndStartsTheLogWithTheVersion)
{
    ASSERT_FALSE(QDir(TTestHome::applicationDataDirectory()).exists());
    auto launcher = bundle.start();
    ASSERT_TRUE(bundle.waitForLog("load configuration"));
    stop(*launcher);

    const QStringList lines = bundle.readLog().split('\n', Qt::SkipEmptyParts);
    ASSERT_GE(lines.size(), 2);
    const QRegularExpression versionLine(
        R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \(:0\) Info: Version:  0\.0\.7  Thread:  0x[0-9a-f]+$)");
    EXPECT_TRUE(versionLine.match(lines[0]).hasMatch()) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].contains(" Info: load configuration  Thread:  0x")) << lines[1].toStdString();
}

TEST_F(LauncherProcessTest, SecondInstanceExitsWithZeroAndLeavesTheFirstInstancesLogAlone)
{
    auto first = bundle.start();
    ASSERT_TRUE(bundle.waitForLog("load configuration"));
    const QString logBefore = bundle.readLog();

    QByteArray output;
    EXPECT_EQ(bundle.run({}, &output), 0);
    EXPECT_TRUE(output.contains("already running")) << output.toStdString();
    EXPECT_TRUE(bundle.readLog().startsWith(logBefore)); // not truncated
    EXPECT_EQ(first->state(), QProcess::Running);
    stop(*first);
}

TEST_F(LauncherProcessTest, SecondInstanceWithAnotherTemporaryDirectoryIsStillASecondInstance)
{
    // Another terminal, sudo -E or a sandbox: the same home, another TMPDIR.
    auto first = bundle.start();
    ASSERT_TRUE(bundle.waitForLog("load configuration"));
    const QString logBefore = bundle.readLog();

    QProcessEnvironment environment;
    environment.insert("TMPDIR", TTestHome::makeDirectory("other-tmp"));
    QByteArray output;
    EXPECT_EQ(bundle.run({}, &output, environment), 0);
    EXPECT_TRUE(output.contains("already running")) << output.toStdString();
    EXPECT_TRUE(bundle.readLog().startsWith(logBefore));
    EXPECT_EQ(first->state(), QProcess::Running);
    stop(*first);
}

TEST_F(LauncherProcessTest, StartAfterAKilledLauncherIsNotRefused)
{
    auto first = bundle.start();
    ASSERT_TRUE(bundle.waitForLog("load configuration"));
    stop(*first); // SIGKILL: the launcher cannot release its single-instance segment
    ASSERT_EQ(first->exitStatus(), QProcess::CrashExit);
    QFile::remove(bundle.logFilePath());

    auto second = bundle.start();
    EXPECT_TRUE(bundle.waitForLog("load configuration"));
    EXPECT_EQ(second->state(), QProcess::Running);

    // The recovered segment is live again: a third start is a second instance.
    EXPECT_EQ(bundle.run(), 0);
    stop(*second);
}

TEST_F(LauncherProcessTest, SingleInstanceTestFailureEndsWithCodeOneInsteadOfTerminate)
{
    // With a regular file where the data directory's parent should be, the shared-memory
    // key file cannot be made.
    const QString notADirectory = TTestHome::root() + "/not-a-directory";
    QFile file(notADirectory);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    QProcessEnvironment environment;
    environment.insert("XDG_DATA_HOME", notADirectory);
    QByteArray output;
    EXPECT_EQ(bundle.run({}, &output, environment), 1);
    EXPECT_TRUE(output.contains("QSharedMemory::SharedMemoryError(")) << output.toStdString();
    EXPECT_FALSE(QFile::exists(bundle.logFilePath()));
}

}
