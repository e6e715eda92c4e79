/*
 * Tests TRestartConfirmation from both of its sides. On one side, the restarted launcher calls the
 * static confirmIfAsked, which removes the marker named by MARKER_VARIABLE only when that name
 * resolves to the marker in its own data directory, and clears the variable in every case. On the
 * other side, start runs a program with that variable set for the program alone. It then emits
 * exactly one of confirmed or notConfirmed, depending on whether the marker goes away before the
 * program ends or the timeout passes. Shell scripts written into the test home play the restarted
 * program, and a pid file lets the tests check and end what they leave running.
 */
#include "engine/selfupdate/restartconfirmation.h"
#include "shared/system/processhandle.h"
#include "support/testfiles.h"
#include "support/testhome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>

#include <sys/types.h>

using namespace korva::launcher;
using namespace korva::testing;

namespace {

// The one place where the marker counts as the launcher's own; each case below compares its named
// path against this directory.
QString dataDirectory()
{
    return TTestHome::applicationDataDirectory();
}

// In each case three files are planted and the variable names one path; only a name that cleans to
// the own marker removes anything.
TEST(TRestartConfirmation, TheRestartedLauncherRemovesOnlyItsOwnMarker)
{
    const struct
    {
        const char* name;
        QString named;
    } cases[] {
        {"its marker", dataDirectory() + "/.selfupdate-restart"},
        {"its marker spelt otherwise", dataDirectory() + "/./.selfupdate-restart"},
        {"another file of its data directory", dataDirectory() + "/launchermetadata.json"},
        {"a marker elsewhere", TTestHome::root() + "/.selfupdate-restart"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every file is rewritten each round, because an earlier round may have removed the own
        // marker.
        for (const QString& file : {dataDirectory() + "/.selfupdate-restart", dataDirectory() + "/launchermetadata.json",
                 TTestHome::root() + "/.selfupdate-restart"})
            writeFile(file, "1234\n");
        qputenv(TRestartConfirmation::MARKER_VARIABLE, QFile::encodeName(c.named));
        TRestartConfirmation::confirmIfAsked();
        // The variable is cleared even when nothing was removed, so a process started later never
        // inherits it.
        EXPECT_FALSE(qEnvironmentVariableIsSet(TRestartConfirmation::MARKER_VARIABLE)) << "nothing it starts sees the variable";
        // cleanPath folds "dir/./.selfupdate-restart" into "dir/.selfupdate-restart", so the
        // second case counts as the own marker and expects it gone.
        const bool own = QDir::cleanPath(c.named) == dataDirectory() + "/.selfupdate-restart";
        EXPECT_EQ(QFileInfo::exists(dataDirectory() + "/.selfupdate-restart"), !own);
        EXPECT_TRUE(QFileInfo::exists(dataDirectory() + "/launchermetadata.json"));
        EXPECT_TRUE(QFileInfo::exists(TTestHome::root() + "/.selfupdate-restart"));
    }
}

struct TConfirmationCase
{
    const char* name;
    // The restarted program; "@pid@" stands for the file it writes its pid into.
    QByteArray script;
    // Empty when it confirms; otherwise the reason.
    QString reason;
    // True only where the script keeps running after it confirms; TearDown then has to kill it.
    bool stays;
};

void PrintTo(const TConfirmationCase& c, std::ostream* os)
{
    *os << c.name;
}

class RestartConfirmationTest : public ::testing::TestWithParam<TConfirmationCase>
{
protected:
    // The 2000 ms timeout is what makes the "hangs" case fail quickly, with the reason "within 2
    // s".
    void SetUp() override { qputenv("QUILLON_LAUNCHER_TEST_RESTART_CONFIRMATION_TIMEOUT_MS", "2000"); }
    void TearDown() override
    {
        qunsetenv("QUILLON_LAUNCHER_TEST_RESTART_CONFIRMATION_TIMEOUT_MS");
        // What stays of a process is ended.
        const QByteArray pid = readFile(pidFile()).trimmed();
        // Cases that never write the pid file leave nothing to kill.
        if (!pid.isEmpty())
            ::kill(static_cast<pid_t>(pid.toLongLong()), SIGKILL);
    }

    static QString pidFile() { return TTestHome::root() + "/restarted.pid"; }

    // The script execs sleep, so the pid's comm field reads "(sleep)" while it lives; a vanished
    // pid, or one reused by another program, reads as not running.
    static bool running(const QByteArray& pid)
    {
        QFile status("/proc/" + pid + "/stat");
        return status.open(QIODevice::ReadOnly) && status.readAll().contains("(sleep)");
    }
};

TEST_P(RestartConfirmationTest, TheMarkerGoneConfirmsAndNothingElse)
{
    const TConfirmationCase& c = GetParam();
    QDir().mkpath(dataDirectory());
    const QString program = TTestHome::root() + "/restarted";
    // Each "@pid@" is replaced by the pid file's path before the script is made executable.
    writeFile(program, QByteArray(c.script).replace("@pid@", pidFile().toUtf8()));
    QFile::setPermissions(program, QFile::permissions(program) | QFileDevice::ExeOwner);

    TRestartConfirmation confirmation;
    QSignalSpy confirmed(&confirmation, &TRestartConfirmation::confirmed);
    QSignalSpy notConfirmed(&confirmation, &TRestartConfirmation::notConfirmed);
    confirmation.start(program, {"--skip-selfupdate"}, TTestHome::root());
    EXPECT_FALSE(qEnvironmentVariableIsSet(TRestartConfirmation::MARKER_VARIABLE)) << "set for that process alone";
    // Waits up to 60 s for either signal; the 2 s confirmation timeout keeps the real wait far
    // shorter.
    ASSERT_TRUE(QTest::qWaitFor([&] { return confirmed.size() + notConfirmed.size() > 0; }, 60000));
    if (c.reason.isEmpty()) {
        EXPECT_EQ(confirmed.size(), 1);
    } else {
        ASSERT_EQ(notConfirmed.size(), 1);
        EXPECT_EQ(notConfirmed.first().first().toString(), c.reason);
    }
    // The marker is gone whatever the outcome: it was removed either by the script or on the
    // not-confirmed path.
    EXPECT_FALSE(QFileInfo::exists(dataDirectory() + "/.selfupdate-restart"));
    const QByteArray pid = readFile(pidFile()).trimmed();
    // Only confirmsAndStays both writes a pid and stays; "hangs" writes a pid but must be ended
    // once its 2 s run out.
    if (!pid.isEmpty() && c.stays) {
        EXPECT_TRUE(running(pid)) << "a launcher that confirmed is left alone";
    } else if (!pid.isEmpty()) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return !running(pid); }, 30000)) << "ended when no confirmation came";
    }
    // Leaves a short window for a second, wrong signal to arrive before both counts are checked.
    QTest::qWait(200);
    EXPECT_EQ(confirmed.size() + notConfirmed.size(), 1) << "one outcome";
}

// confirmsAndEnds polls until the marker holds its own pid ($$) and only then removes it.
// cannotBeStarted writes bytes that begin like an ELF header but form no program, so exec fails.
INSTANTIATE_TEST_SUITE_P(Cases, RestartConfirmationTest,
    ::testing::Values(
        // The marker holds the pid once the old process knows it.
        TConfirmationCase {"confirmsAndEnds",
            "#!/bin/sh\n"
            "marker=\"$QUILLON_LAUNCHER_RESTART_MARKER\"\n"
            "while [ \"$(cat \"$marker\")\" != \"$$\" ]; do sleep 0.01; done\n"
            "rm -f \"$marker\"\n",
            {}, false},
        TConfirmationCase {"confirmsAndStays", "#!/bin/sh\necho $$ > '@pid@'\nrm -f \"$QUILLON_LAUNCHER_RESTART_MARKER\"\nexec sleep 600\n", {},
            true},
        TConfirmationCase {"endsBeforeItConfirms", "#!/bin/sh\nexit 0\n", "it ended before it confirmed its start", false},
        TConfirmationCase {"hangs", "#!/bin/sh\necho $$ > '@pid@'\nexec sleep 600\n", "it did not confirm its start within 2 s", false},
        TConfirmationCase {"cannotBeStarted", "\x7f" "ELF of nothing", "it could not be started", false}),
    [](const ::testing::TestParamInfo<TConfirmationCase>& info) { return std::string(info.param.name); });

// Replaces the pidfd opener and fails the way an unavailable system call does (-1 with ENOSYS),
// which forces TProcessHandle to fall back to the plain pid.
int pidDescriptorUnavailable(long long)
{
    errno = ENOSYS;
    return -1;
}

// On a kernel before 5.3, or in a sandbox whose seccomp profile refuses pidfd_open, the
// restarted launcher is held by its pid.
TEST(TRestartConfirmationWithoutPidDescriptor, TheRestartIsConfirmed)
{
    // The previous opener is kept and put back after the wait, so later tests open pid descriptors
    // again.
    const auto previous = ::shared::TProcessHandle::replacePidDescriptorOpener(&pidDescriptorUnavailable);
    QDir().mkpath(dataDirectory());
    const QString program = TTestHome::root() + "/restarted";
    // The 0.3 s sleep makes the marker's removal happen while the process is followed only through
    // its pid.
    writeFile(program, "#!/bin/sh\nsleep 0.3\nrm -f \"$QUILLON_LAUNCHER_RESTART_MARKER\"\n");
    QFile::setPermissions(program, QFile::permissions(program) | QFileDevice::ExeOwner);

    TRestartConfirmation confirmation;
    QSignalSpy confirmed(&confirmation, &TRestartConfirmation::confirmed);
    QSignalSpy notConfirmed(&confirmation, &TRestartConfirmation::notConfirmed);
    confirmation.start(program, {}, TTestHome::root());
    EXPECT_TRUE(QTest::qWaitFor([&] { return confirmed.size() + notConfirmed.size() > 0; }, 60000));
    ::shared::TProcessHandle::replacePidDescriptorOpener(previous);
    // On failure the message carries the not-confirmed reason, or stays empty when no signal came.
    EXPECT_EQ(confirmed.size(), 1) << (notConfirmed.isEmpty() ? "" : notConfirmed.first().first().toString().toStdString());
}

}
