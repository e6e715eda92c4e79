#include "support/launcherbundle.h"
#include "support/testhome.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <signal.h>

namespace {

using korva::testing::TLauncherBundle;
using korva::testing::TTestHome;

// Running, and not just a zombie that its parent has yet to collect.
bool running(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/stat").arg(pid));
    return status.open(QIODevice::ReadOnly) && !status.readAll().contains(") Z ");
}

// A launcher restarted after a self-update is detached from the test; the bundle still
// ends it when the test is over.
TEST(LauncherBundleTest, EndsAProcessThatStillRunsFromTheBundle)
{
    qint64 pid = 0;
    {
        const TLauncherBundle bundle(TTestHome::makeDirectory("bundle"), "/bin/sleep", QString());
        ASSERT_TRUE(QProcess::startDetached(bundle.executablePath(), {"600"}, bundle.root(), &pid));
        // The exec may still be under way when startDetached returns.
        ASSERT_TRUE(QTest::qWaitFor([&] {
            return QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid)) == QFileInfo(bundle.executablePath()).canonicalFilePath();
        }));
    }
    EXPECT_FALSE(running(pid));
    if (running(pid))
        ::kill(pid_t(pid), SIGKILL);
}

}
