// A new launcher shows that it runs before it takes the user's path: its check before
// the swap, its confirmation after the restart, and the record that keeps a version
// that failed either from being fetched again.

#include "app/selfupdatefixture.h"

#include <QDirIterator>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <csignal>

#include <sys/types.h>

using namespace korva::publish;
using namespace korva::testing;

namespace {

// What lies below a directory: a file by its size and modification time, a directory by
// its presence alone (its time changes with what comes and goes inside).
QMap<QString, QString> entriesBelow(const QString& directory)
{
    QMap<QString, QString> entries;
    QDirIterator iterator(directory, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (iterator.hasNext()) {
        const QFileInfo entry(iterator.next());
        entries.insert(entry.filePath(),
            entry.isDir() && !entry.isSymLink()
                ? QStringLiteral("directory")
                : QStringLiteral("%1 bytes, %2").arg(entry.size()).arg(entry.lastModified().toMSecsSinceEpoch()));
    }
    return entries;
}

// A build where a self-update stages it, alone, without its message catalogue, and with
// a settings file that would send a start to the test server; returns its directory.
QString stageForItsCheck(const QString& build, const QUrl& configuration)
{
    const QString staged = TTestHome::makeDirectory("staged");
    QFile::copy(build, staged + "/" + EXECUTABLE);
    writeFile(staged + "/launchersettings.ini", TLauncherBundle::settings(configuration));
    return staged;
}

// Starts the staged build for its check, as a self-update does, behind `tracer` (a
// program with its arguments) when one is given.
void startItsCheck(QProcess& check, const QString& staged, const QStringList& tracer = {})
{
    QProcessEnvironment environment = TTestHome::environment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("QUILLON_LAUNCHER_SELF_CHECK", staged + "/.selfupdate-check");
    check.setProcessEnvironment(environment);
    check.setWorkingDirectory(staged);
    const QStringList command = tracer + QStringList {staged + "/" + EXECUTABLE};
    check.start(command.first(), command.mid(1));
}

struct TCheckedBuildCase
{
    const char* name;
    const char* executable;
    const char* version;
};

void PrintTo(const TCheckedBuildCase& c, std::ostream* os)
{
    *os << c.name;
}

class SelfCheckModeTest : public SelfUpdateTest, public ::testing::WithParamInterface<TCheckedBuildCase>
{
};

TEST_P(SelfCheckModeTest, ALauncherStartedForItsCheckWritesItsVersionAndTouchesNothingElse)
{
    const QString staged = stageForItsCheck(GetParam().executable, server.url(CONFIGURATION_PATH));
    server.setAnswer(CONFIGURATION_PATH, THttpAnswer::ok(launcherConfiguration()));
    const QString answer = staged + "/.selfupdate-check";
    const QMap<QString, QString> before = entriesBelow(TTestHome::root());

    QProcess check;
    startItsCheck(check, staged);
    ASSERT_TRUE(check.waitForFinished(120000));
    // The event loop of this process answers requests, had the check made any.
    QTest::qWait(200);

    EXPECT_EQ(check.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(check.exitCode(), 0) << check.readAll().toStdString();
    EXPECT_EQ(fileBytes(answer), GetParam().version);
    QFile::remove(answer);
    EXPECT_EQ(entriesBelow(TTestHome::root()), before) << "no log, settings, data directory or single-instance file";
    EXPECT_TRUE(server.requestTargets().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Builds, SelfCheckModeTest,
    ::testing::Values(TCheckedBuildCase {"current", LAUNCHER_EXECUTABLE, "0.0.7"}, TCheckedBuildCase {"next", LAUNCHER_NEXT_EXECUTABLE, "0.0.8"},
        TCheckedBuildCase {"later", LAUNCHER_LATER_EXECUTABLE, "0.0.9"}),
    [](const ::testing::TestParamInfo<TCheckedBuildCase>& info) { return std::string(info.param.name); });

// Qt's network bearer thread, which the first network access manager starts, can crash
// a process that ends a few milliseconds later as it goes (seen once in a CI run: the
// checked launcher ended with a segmentation fault inside Qt's post routines, and the
// update was refused). The check makes nothing of the network, and still starts Qt and
// its platform.
TEST_F(SelfUpdateTest, TheCheckAnswersWithoutAnyNetworkSocketOrThread)
{
    const QString strace = QStandardPaths::findExecutable("strace");
    ASSERT_FALSE(strace.isEmpty()) << "strace comes with scripts/install-deps.sh --tests";
    const QString staged = stageForItsCheck(LAUNCHER_EXECUTABLE, server.url(CONFIGURATION_PATH));
    const QString answer = staged + "/.selfupdate-check";
    const QString trace = TTestHome::root() + "/check.strace";

    QProcess check;
    check.setProcessChannelMode(QProcess::MergedChannels);
    startItsCheck(check, staged, {strace, "-f", "-qq", "-e", "trace=socket,clone,clone3", "-o", trace});
    ASSERT_TRUE(check.waitForFinished(120000));
    const QByteArray output = check.readAll();
    if (output.contains("PTRACE") || output.contains("Operation not permitted"))
        GTEST_SKIP() << "strace cannot trace here: " << output.toStdString();

    EXPECT_EQ(check.exitCode(), 0) << output.toStdString();
    EXPECT_EQ(fileBytes(answer), "0.0.7");
    QStringList sockets;
    QStringList threads;
    for (const QString& line : QString::fromUtf8(fileBytes(trace)).split('\n')) {
        if (line.contains("socket("))
            sockets.append(line);
        if (line.contains("CLONE_THREAD"))
            threads.append(line);
    }
    for (const char* family : {"AF_INET,", "AF_INET6", "AF_NETLINK"})
        EXPECT_EQ(sockets.filter(family), QStringList()) << family;
    // Offscreen, nothing of Qt's starts a thread of its own either.
    EXPECT_EQ(threads, QStringList());
}

enum class EBrokenBuild { ExitsAtOnce, CannotBeExecuted, Hangs, WritesAnotherVersion, EndsAtItsRealStart, HangsAtItsRealStart };

struct TBrokenBuildCase
{
    const char* name;
    EBrokenBuild build;
    // How the record and the critical line name the failure.
    QString reason;
    // It fails only after the swap, at its real start.
    bool passesItsCheck;
    // A process of it stays until it is ended.
    bool hangs;
};

void PrintTo(const TBrokenBuildCase& c, std::ostream* os)
{
    *os << c.name;
}

class SelfUpdateBrokenBuildTest : public SelfUpdateTest, public ::testing::WithParamInterface<TBrokenBuildCase>
{
protected:
    QString pidFile() const
    {
        return TTestHome::root() + "/broken-build.pid";
    }

    QByteArray brokenBuild(EBrokenBuild build) const
    {
        const QByteArray hang = "echo $$ > '" + pidFile().toUtf8() + "'\nexec sleep 600\n";
        switch (build) {
        case EBrokenBuild::ExitsAtOnce:
            return fileBytes("/bin/false");
        case EBrokenBuild::CannotBeExecuted:
            return pseudoRandomBytes(64 * 1024, 31);
        case EBrokenBuild::Hangs:
            return "#!/bin/sh\n" + hang;
        case EBrokenBuild::WritesAnotherVersion:
            return laterBuild;
        case EBrokenBuild::EndsAtItsRealStart:
            return launcherScript("0.0.8", "exit 1\n");
        case EBrokenBuild::HangsAtItsRealStart:
            return launcherScript("0.0.8", hang);
        }
        return {};
    }

    // The process whose pid the build wrote has ended (a pid given to another process
    // since counts as ended).
    bool hungProcessEnded() const
    {
        const QByteArray pid = fileBytes(pidFile()).trimmed();
        return !pid.isEmpty() && QTest::qWaitFor([&] {
            QFile status("/proc/" + pid + "/stat");
            if (!status.open(QIODevice::ReadOnly))
                return true;
            const QByteArray text = status.readAll();
            return !text.contains("(sleep)") || text.contains(") Z ");
        }, 30000);
    }
};

TEST_P(SelfUpdateBrokenBuildTest, TheRunningLauncherGoesOnAndTheVersionIsNotTriedAgainUntilAnotherComes)
{
    const TBrokenBuildCase& c = GetParam();
    const QByteArray installed = installLauncher("0.0.7", {{EXECUTABLE, oldBuild}});
    publishLauncher("0.0.8", {{EXECUTABLE, brokenBuild(c.build)}});
    serveConfiguration(THttpAnswer::ok(launcherConfiguration()));

    QProcessEnvironment first = client.environment();
    first.insert(SELF_CHECK_TIMEOUT, "3000");
    first.insert(RESTART_CONFIRMATION_TIMEOUT, "3000");
    client.forget();
    EXPECT_EQ(runToTheEnd({}, first), 0);
    expectClientStartedAndLaunchersGone();
    EXPECT_TRUE(bundleExecutable() == oldBuild);
    EXPECT_TRUE(QFileInfo(bundleDirectory() + "/" + EXECUTABLE).isExecutable());
    const QJsonObject record = failedVersionRecord();
    EXPECT_EQ(record.value("version").toString(), "0.0.8");
    EXPECT_TRUE(record.value("reason").toString().startsWith(c.reason)) << record.value("reason").toString().toStdString();
    const QString log = bundle.readLog();
    if (c.passesItsCheck) {
        // Put back as when the exec fails: the partial marker makes the next update scan
        // every file, and the restored launcher runs with --skip-selfupdate.
        expectMarkers({}, launcherPackage.packageJson);
        EXPECT_TRUE(log.contains("Info: Version:  0.0.7  Thread:")) << log.toStdString();
        EXPECT_TRUE(log.contains("cleanupOldLauncherVersion"));
        EXPECT_FALSE(log.contains("startSelfUpdate"));
    } else {
        // Nothing in the bundle changed, and no restart.
        expectMarkers(installed, {});
        EXPECT_TRUE(log.contains("Critical: Updating Quillon Online failed: " + c.reason)) << log.toStdString();
        EXPECT_FALSE(log.contains("onSelfUpdateFinishedAndRestartRequired"));
    }
    expectNoUpdateLeftovers();
    if (c.hangs) {
        EXPECT_TRUE(hungProcessEnded());
    }

    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start);
        const int chunksBefore = launcherChunkRequests();
        const QString again = startUntilTheClientRuns();
        EXPECT_TRUE(again.contains("Warning: startSelfUpdate: passing over launcher 0.0.8 - it failed here at ")) << again.toStdString();
        EXPECT_EQ(launcherChunkRequests(), chunksBefore);
        EXPECT_TRUE(bundleExecutable() == oldBuild);
    }

    const TPublishResult later = publishLauncher("0.0.9", {{EXECUTABLE, laterBuild}});
    const QString updated = startUntilTheClientRuns();
    EXPECT_TRUE(updated.contains("Info: Version:  0.0.9  Thread:")) << updated.toStdString();
    EXPECT_TRUE(bundleExecutable() == laterBuild);
    expectMarkers(later.packageJson, {});
    expectNoUpdateLeftovers();
}

INSTANTIATE_TEST_SUITE_P(Cases, SelfUpdateBrokenBuildTest,
    ::testing::Values(
        TBrokenBuildCase {"exitsAtOnce", EBrokenBuild::ExitsAtOnce, "the new launcher failed its check: it ended with exit code 1", false, false},
        TBrokenBuildCase {"cannotBeExecuted", EBrokenBuild::CannotBeExecuted, "the new launcher failed its check: it could not be started: ",
            false, false},
        TBrokenBuildCase {"hangs", EBrokenBuild::Hangs, "the new launcher failed its check: it did not end within 3 s", false, true},
        TBrokenBuildCase {"writesAnotherVersion", EBrokenBuild::WritesAnotherVersion,
            "the new launcher failed its check: it wrote the version text \"0.0.9\" instead of \"0.0.8\"", false, false},
        TBrokenBuildCase {"endsAtItsRealStart", EBrokenBuild::EndsAtItsRealStart,
            "the new launcher did not confirm its start: it ended before it confirmed its start", true, false},
        TBrokenBuildCase {"hangsAtItsRealStart", EBrokenBuild::HangsAtItsRealStart,
            "the new launcher did not confirm its start: it did not confirm its start within 3 s", true, true}),
    [](const ::testing::TestParamInfo<TBrokenBuildCase>& info) { return std::string(info.param.name); });

// A sleep that a staged build left, killed however the test ends.
class TLeftSleep
{
public:
    explicit TLeftSleep(const QString& pidFile)
        : m_pidFile(pidFile)
    {
    }
    ~TLeftSleep()
    {
        if (running())
            ::kill(static_cast<pid_t>(pid().toLongLong()), SIGKILL);
    }
    TLeftSleep(const TLeftSleep&) = delete;
    TLeftSleep& operator=(const TLeftSleep&) = delete;

    QByteArray pid() const { return fileBytes(m_pidFile).trimmed(); }
    // A zombie has ended.
    bool running() const
    {
        const QByteArray shown = pid();
        QFile status("/proc/" + shown + "/stat");
        if (shown.isEmpty() || !status.open(QIODevice::ReadOnly))
            return false;
        const QByteArray text = status.readAll();
        return text.contains("(sleep)") && !text.contains(") Z ");
    }

private:
    QString m_pidFile;
};

TEST_F(SelfUpdateTest, TheChecksProcessEndsWithTheLauncherThatChecks)
{
    installLauncher("0.0.7", {{EXECUTABLE, oldBuild}});
    const QString pidFile = TTestHome::root() + "/check.pid";
    publishLauncher("0.0.8", {{EXECUTABLE, "#!/bin/sh\necho $$ > '" + pidFile.toUtf8() + "'\nexec sleep 600\n"}});
    serveConfiguration(THttpAnswer::ok(launcherConfiguration()));
    const TLeftSleep check(pidFile);

    // Killed while the check, which has 30 s, still waits for the build.
    const std::optional<int> killed = bundle.runUntil({}, [&] { return check.running(); }, client.environment());
    ASSERT_EQ(killed, std::nullopt) << bundle.readLog().toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !check.running(); }, 20000)) << "the check's process runs on";
}

TEST_F(SelfUpdateTest, ASwapHeldAfterTheExecutableNeverBeginsForABuildThatFailsItsCheck)
{
    installLauncher("0.0.7", {{EXECUTABLE, oldBuild}});
    publishLauncher("0.0.8", {{EXECUTABLE, pseudoRandomBytes(64 * 1024, 31)}});
    serveConfiguration(THttpAnswer::ok(launcherConfiguration()));

    // Held after the executable, the swap would leave the bytes that cannot run in the
    // user's path for as long as the launcher stays; it ends by itself instead.
    const std::optional<int> code = bundle.runUntil({},
        [&] { return bundle.readLog().contains("self-update swap paused"); }, swapPausedAfter(EXECUTABLE));
    EXPECT_EQ(code, 0) << bundle.readLog().toStdString();
    expectClientStartedAndLaunchersGone();
    EXPECT_TRUE(bundleExecutable() == oldBuild);
    EXPECT_FALSE(bundle.readLog().contains("self-update swap paused"));
    expectNoUpdateLeftovers();
}

TEST_F(SelfUpdateTest, ASecondLauncherThatTakesTheSingleInstanceDuringTheConfirmationLeavesTheNewVersion)
{
    // The restarted launcher waits, before the real build starts, until the second one
    // runs (a minute at most, should the test end before); its check does not wait.
    const QString goOn = TTestHome::root() + "/restart-may-go-on";
    const QByteArray script = "#!/bin/sh\n"
                              "if [ -z \"$QUILLON_LAUNCHER_SELF_CHECK\" ]; then\n"
                              "  waited=0\n"
                              "  while [ ! -e '"
        + goOn.toUtf8()
        + "' ] && [ $waited -lt 1200 ]; do sleep 0.05; waited=$((waited + 1)); done\n"
          "fi\n"
          "exec \"$(dirname \"$0\")/next-build\" \"$@\"\n";
    publishLauncher("0.0.8", {{EXECUTABLE, script}, {"next-build", newBuild}}, EXECUTABLE, SCAN_CHUNKS, {"next-build"});
    // The updating launcher's configuration comes at once; the second launcher's waits,
    // and the second launcher holds the single instance meanwhile.
    const QByteArray configuration = launcherConfiguration();
    server.setAnswers(CONFIGURATION_PATH, {THttpAnswer::ok(configuration), THttpAnswer::ok(configuration).heldUntilReleased()});
    bundle.writeSettings(TLauncherBundle::settings(server.url(CONFIGURATION_PATH)));

    const std::unique_ptr<QProcess> updating = bundle.start({}, client.environment());
    // The marker comes after the updating launcher gave up its single instance.
    ASSERT_TRUE(QTest::qWaitFor([] { return QFileInfo::exists(TTestHome::applicationDataDirectory() + "/.selfupdate-restart"); }, 120000))
        << bundle.readLog().toStdString();
    const std::unique_ptr<QProcess> second = bundle.start({}, client.environment(), bundleDirectory() + "/next-build");
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.heldCount() > 0; }, 60000));
    writeFile(goOn, {});

    ASSERT_TRUE(QTest::qWaitFor([&] { return updating->state() == QProcess::NotRunning; }, 60000));
    EXPECT_EQ(updating->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(updating->exitCode(), 0);
    EXPECT_TRUE(bundleExecutable() == script);
    EXPECT_TRUE(fileBytes(bundleDirectory() + "/next-build") == newBuild);
    expectMarkers(launcherPackage.packageJson, {});
    EXPECT_FALSE(QFileInfo::exists(bundleDirectory() + "/" + FAILED_VERSION_RECORD));

    server.releaseHeldRequests();
    expectClientStartedAndLaunchersGone();
    EXPECT_TRUE(QTest::qWaitFor([&] { return second->state() == QProcess::NotRunning; }, 60000));
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_FALSE(QFileInfo::exists(TTestHome::applicationDataDirectory() + "/.selfupdate-restart"));
}

}
