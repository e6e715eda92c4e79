#include "app/flockshim.h"
#include "support/httptestserver.h"
#include "support/launcherbundle.h"
#include "support/otheruser.h"
#include "support/publisher.h"
#include "support/testfiles.h"
#include "support/testhome.h"

#include "shared/instance/firstinstancetester.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSharedMemory>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <pwd.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

using korva::testing::setImmutable;
using korva::testing::THoldingProcess;
using korva::testing::THttpAnswer;
using korva::testing::THttpTestServer;
using korva::testing::TLauncherBundle;
using korva::testing::TOtherUser;
using korva::testing::TTestLauncherConfiguration;
using korva::testing::TTestHome;
using korva::testing::readFile;
using korva::testing::writeFile;
using shared::FirstInstanceTester;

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

    static QString dataDirectory() { return TTestHome::applicationDataDirectory(); }
    static QString lockFile() { return FirstInstanceTester::lockFilePath(FirstInstanceTester::UNIQUE_KEY, dataDirectory()); }
    static QString keyFile() { return FirstInstanceTester::keyFilePath(FirstInstanceTester::UNIQUE_KEY, dataDirectory()); }

    // Starts a launcher and waits until its request for the configuration has arrived,
    // so that a later one's can be told apart.
    std::unique_ptr<QProcess> startUntilItAsksForItsConfiguration()
    {
        const int before = server.requestCount("/launcher.json");
        auto launcher = bundle.start();
        EXPECT_TRUE(QTest::qWaitFor([&] { return server.requestCount("/launcher.json") > before; }, 120000));
        return launcher;
    }

    // Runs a launcher until it asks for its configuration, which only a first instance
    // does: nullopt when it did (and was then ended), else its exit code.
    std::optional<int> runUntilItAsksForItsConfiguration(const QProcessEnvironment& extra = {})
    {
        const int before = server.requestCount("/launcher.json");
        return bundle.runUntil({}, [&] { return server.requestCount("/launcher.json") > before; }, extra);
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
    stop(*first); // SIGKILL: the launcher cannot release its single instance
    ASSERT_EQ(first->exitStatus(), QProcess::CrashExit);
    QFile::remove(bundle.logFilePath());

    auto second = bundle.start();
    EXPECT_TRUE(bundle.waitForLog("load configuration"));
    EXPECT_EQ(second->state(), QProcess::Running);

    // The new launcher holds the single instance: a third start is a second instance.
    EXPECT_EQ(bundle.run(), 0);
    stop(*second);
}

TEST_F(LauncherProcessTest, LaunchersOnDifferentDataDirectoriesRunSideBySide)
{
    auto first = startUntilItAsksForItsConfiguration();

    const QString otherData = TTestHome::makeDirectory("other-data");
    QProcessEnvironment environment;
    environment.insert("XDG_DATA_HOME", otherData);
    EXPECT_EQ(runUntilItAsksForItsConfiguration(environment), std::nullopt);
    EXPECT_EQ(first->state(), QProcess::Running);
    stop(*first);
    // The segment that the ended launcher left goes with a tester of its own.
    FirstInstanceTester(FirstInstanceTester::UNIQUE_KEY, otherData + "/Brennik GmbH/Quillon Online");
}

TEST_F(LauncherProcessTest, ASecondLauncherInAnotherIpcNamespaceIsStillASecondInstance)
{
    // As sandboxes that unshare IPC over the real home do.
    if (QProcess::execute("unshare", {"--ipc", "true"}) != 0)
        GTEST_SKIP() << "unshare --ipc is missing or not permitted here";
    auto first = bundle.start();
    ASSERT_TRUE(bundle.waitForLog("load configuration"));

    bundle.setLauncherPrefix({"unshare", "--ipc"});
    QByteArray output;
    EXPECT_EQ(bundle.run({}, &output, {}, 60000), 0);
    EXPECT_TRUE(output.contains("already running")) << output.toStdString();
    EXPECT_EQ(first->state(), QProcess::Running);
    stop(*first);
}

TEST_F(LauncherProcessTest, ASegmentOfAnotherUserUnderTheKeyOfEarlierBuildsDoesNotStopTheStart)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can run a process of another user";
    // The key file as a first start leaves it, and another user's process attached to a
    // segment under its key, which it made first.
    QDir().mkpath(dataDirectory());
    writeFile(keyFile(), {});
    THoldingProcess holder = THoldingProcess::segment(::ftok(QFile::encodeName(keyFile()).constData(), 'Q'), TOtherUser::ID);
    ASSERT_TRUE(holder.holds());

    EXPECT_EQ(runUntilItAsksForItsConfiguration(), std::nullopt);
}

TEST_F(LauncherProcessTest, WhatARootRunOfAnEarlierBuildLeftInTheUsersDataDirectoryDoesNotStopTheUsersStart)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can leave files of root in a directory of another user";
    QDir().mkpath(dataDirectory());
    ASSERT_TRUE(TOtherUser::handOver(TTestHome::root()));
    const QString unavailable = TOtherUser::whyUnavailable(bundle.executablePath());
    if (!unavailable.isEmpty())
        GTEST_SKIP() << unavailable.toStdString();
    // An earlier build let root start on the user's home (sudo -E) and was killed there:
    // its lock file, key file and segment stay behind, with its configuration backup and
    // its log, all of them root's.
    const QString backup = dataDirectory() + "/launchermetadata.json";
    for (const QString& file : {lockFile(), keyFile(), backup, bundle.logFilePath()})
        writeFile(file, "of root\n");
    const int segment = ::shmget(::ftok(QFile::encodeName(keyFile()).constData(), 'Q'), 1, IPC_CREAT | IPC_EXCL | 0600);
    ASSERT_NE(segment, -1);
    // A package whose configuration never comes keeps the launcher waiting once it has
    // saved its backup, with no box of its own.
    TTestLauncherConfiguration document;
    TTestLauncherConfiguration::TPackageEntry package;
    package.name = "Quillon";
    package.directoryName = "quillon";
    package.builds.push_back({"linux", "x86_64", server.url("/quillon/package.json").toString(), {}});
    document.packages.push_back(package);
    const QByteArray configuration = document.toJson();
    server.setAnswer("/launcher.json", THttpAnswer::ok(configuration));
    server.setAnswer("/quillon/package.json", THttpAnswer::ok().heldUntilReleased());

    bundle.setLauncherPrefix(TOtherUser::commandPrefix());
    const QString backupReplaced = backup + " belonged to user 0 and was replaced by a new file";
    const std::optional<int> ended = bundle.runUntil({}, [&] { return bundle.readLog().contains(backupReplaced); });
    ::shmctl(segment, IPC_RMID, nullptr);

    EXPECT_EQ(ended, std::nullopt);
    EXPECT_EQ(QFileInfo(lockFile()).ownerId(), TOtherUser::ID) << "the lock file of root gives way to one of the user";
    EXPECT_EQ(QFileInfo(backup).ownerId(), TOtherUser::ID);
    EXPECT_EQ(readFile(backup), configuration);
    EXPECT_EQ(QFileInfo(bundle.logFilePath()).ownerId(), TOtherUser::ID);
    const QString log = bundle.readLog();
    EXPECT_TRUE(log.contains(" Warning: " + bundle.logFilePath() + " belonged to user 0 and was replaced by a new file")) << log.toStdString();
    EXPECT_TRUE(log.contains(" Info: Version: ")) << log.toStdString();
    EXPECT_FALSE(log.contains("message box:")) << log.toStdString();
}

// A start on a data directory that belongs to another user than the launcher's.
struct TForeignDataDirectoryCase
{
    std::string name;
    // Whether the data directory is there before the start; else the nearest directory above it decides.
    bool dataDirectoryExists;
    // The launcher runs as the other user on a data directory of root; else root runs on the other user's.
    bool asOtherUser;
};

void PrintTo(const TForeignDataDirectoryCase& foreignCase, std::ostream* stream)
{
    *stream << foreignCase.name;
}

class LauncherOnAForeignDataDirectoryTest : public LauncherProcessTest,
                                            public ::testing::WithParamInterface<TForeignDataDirectoryCase>
{
};

TEST_P(LauncherOnAForeignDataDirectoryTest, EndsWithCodeOneAfterABoxThatNamesTheOwnerBeforeItWritesAnything)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can hand a directory to another user";
    if (GetParam().dataDirectoryExists)
        QDir().mkpath(dataDirectory());
    ASSERT_TRUE(TOtherUser::handOver(TTestHome::root()));
    uid_t owner = TOtherUser::ID;
    if (GetParam().asOtherUser) {
        const QString unavailable = TOtherUser::whyUnavailable(bundle.executablePath());
        if (!unavailable.isEmpty())
            GTEST_SKIP() << unavailable.toStdString();
        owner = 0;
        ASSERT_EQ(::chown(QFile::encodeName(dataDirectory()).constData(), owner, owner), 0);
        bundle.setLauncherPrefix(TOtherUser::commandPrefix());
    }
    const passwd* account = ::getpwuid(owner);
    ASSERT_NE(account, nullptr);

    QByteArray output;
    EXPECT_EQ(bundle.run({}, &output, {}, 60000), 1);
    const QString box = QStringLiteral("message box: Quillon Online cannot start | The folder %1 belongs to %2 (user %3). "
                                       "Start Quillon Online as that user.")
                            .arg(dataDirectory(), QString::fromLocal8Bit(account->pw_name))
                            .arg(owner);
    EXPECT_TRUE(QString::fromUtf8(output).contains(box)) << output.toStdString();
    if (GetParam().dataDirectoryExists)
        EXPECT_EQ(QDir(dataDirectory()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot), QStringList());
    else
        EXPECT_FALSE(QFileInfo::exists(dataDirectory()));
    EXPECT_EQ(server.requestCount("/launcher.json"), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, LauncherOnAForeignDataDirectoryTest,
    ::testing::ValuesIn(std::vector<TForeignDataDirectoryCase> {
        {"RootOnTheDataDirectoryOfTheUser", true, false},
        {"RootOnTheHomeOfTheUserBeforeItsFirstStart", false, false},
        {"TheUserOnADataDirectoryOfRoot", true, true},
    }),
    [](const ::testing::TestParamInfo<TForeignDataDirectoryCase>& info) { return info.param.name; });

// The launcher and what it starts with the flock(2) of another file system (see
// probes/flockshim.cpp): "NFS", where an exclusive lock needs a descriptor open for
// writing, or "ENOLCK", where nothing can lock.
QProcessEnvironment withFlockOf(const QString& answer)
{
    QProcessEnvironment environment;
    environment.insert("LD_PRELOAD", korva::testing::flockShimLibrary());
    environment.insert("FLOCK_SHIM_ANSWER", answer);
    return environment;
}

struct TFileSystemCase
{
    std::string name;
    QString flock;
    // The reason that the first one's warning gives with the lock file; empty for none.
    QString warning;
};

void PrintTo(const TFileSystemCase& fileSystemCase, std::ostream* stream)
{
    *stream << fileSystemCase.name;
}

class LauncherFileSystemTest : public LauncherProcessTest, public ::testing::WithParamInterface<TFileSystemCase>
{
};

TEST_P(LauncherFileSystemTest, TheFirstLauncherStartsAndASecondBesideItIsRefused)
{
    const QProcessEnvironment environment = withFlockOf(GetParam().flock);
    const int before = server.requestCount("/launcher.json");
    auto first = bundle.start({}, environment);
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requestCount("/launcher.json") > before || first->state() != QProcess::Running; }, 120000));
    ASSERT_EQ(first->state(), QProcess::Running) << first->readAll().toStdString();

    // Through the lock, or where nothing can lock, through the segment.
    QByteArray output;
    EXPECT_EQ(bundle.run({}, &output, environment), 0);
    EXPECT_TRUE(output.contains("already running")) << output.toStdString();
    EXPECT_EQ(first->state(), QProcess::Running);
    stop(*first);
    const QString firstOutput = QString::fromUtf8(first->readAll());
    if (GetParam().warning.isEmpty()) {
        EXPECT_FALSE(firstOutput.contains(lockFile())) << firstOutput.toStdString();
    } else {
        // On the output: the log does not exist yet.
        const QRegularExpression warning(QRegularExpression::escape(lockFile()) + ".*" + GetParam().warning);
        EXPECT_TRUE(warning.match(firstOutput).hasMatch()) << firstOutput.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, LauncherFileSystemTest,
    ::testing::ValuesIn(std::vector<TFileSystemCase> {
        {"Nfs", "NFS", {}},
        {"NfsWithoutALockManager", "ENOLCK", "No locks available"},
    }),
    [](const ::testing::TestParamInfo<TFileSystemCase>& info) { return info.param.name; });

TEST_F(LauncherProcessTest, OnNfsALockFileOfRootThatCannotBeTestedGivesWayInTheUsersDataDirectory)
{
    QDir().mkpath(dataDirectory());
    // As an earlier build's run as root left it: readable, and only root may write it.
    writeFile(lockFile(), {});
    ASSERT_EQ(::chmod(QFile::encodeName(lockFile()).constData(), 0644), 0);
    ASSERT_TRUE(TOtherUser::handOver(TTestHome::root()));
    ASSERT_EQ(::chown(QFile::encodeName(lockFile()).constData(), 0, 0), 0);
    const QString unavailable = TOtherUser::whyUnavailable(bundle.executablePath());
    if (!unavailable.isEmpty())
        GTEST_SKIP() << unavailable.toStdString();
    bundle.setLauncherPrefix(TOtherUser::commandPrefix());

    EXPECT_EQ(runUntilItAsksForItsConfiguration(withFlockOf("NFS")), std::nullopt);
    EXPECT_EQ(QFileInfo(lockFile()).ownerId(), TOtherUser::ID) << "made anew by the user";
}

// What stands in the way of the single-instance test.
struct TLockFailureCase
{
    std::string name;
    // Lays it out and returns the file that the box must name; empty when this machine
    // cannot, with the reason in skip.
    std::function<QString(QProcessEnvironment& environment, const QString& outside, std::string& skip)> prepare;
    QString reason;
    // Run as the other user, with the test home handed to it before prepare.
    bool asOtherUser = false;
};

void PrintTo(const TLockFailureCase& failureCase, std::ostream* stream)
{
    *stream << failureCase.name;
}

class LauncherLockFailureTest : public LauncherProcessTest, public ::testing::WithParamInterface<TLockFailureCase>
{
protected:
    ~LauncherLockFailureTest() override { setImmutable(dataDirectory(), false); }
};

TEST_P(LauncherLockFailureTest, EndsWithCodeOneAfterABoxThatNamesTheFileAndTheReason)
{
    const QString outside = TTestHome::makeDirectory("outside") + "/target";
    if (GetParam().asOtherUser) {
        ASSERT_TRUE(TOtherUser::handOver(TTestHome::root()));
        const QString unavailable = TOtherUser::whyUnavailable(bundle.executablePath());
        if (!unavailable.isEmpty())
            GTEST_SKIP() << unavailable.toStdString();
        bundle.setLauncherPrefix(TOtherUser::commandPrefix());
    }
    QProcessEnvironment environment;
    std::string skip;
    const QString file = GetParam().prepare(environment, outside, skip);
    if (file.isEmpty())
        GTEST_SKIP() << skip;

    QByteArray output;
    EXPECT_EQ(bundle.run({}, &output, environment, 60000), 1);
    const QString box = QStringLiteral(
        "message box: Quillon Online cannot start | Quillon Online cannot tell whether it is already running.\nFile: %1\nReason: %2")
                            .arg(file, GetParam().reason);
    EXPECT_TRUE(QString::fromUtf8(output).contains(box)) << output.toStdString();
    EXPECT_FALSE(QFileInfo::exists(bundle.logFilePath()));
    EXPECT_FALSE(QFileInfo::exists(outside)) << "nothing is made through a link";
}

QString linkInTheWay(const QString& link, const QString& target)
{
    QDir().mkpath(QFileInfo(link).absolutePath());
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) == 0 ? link : QString();
}

INSTANTIATE_TEST_SUITE_P(Cases, LauncherLockFailureTest,
    ::testing::ValuesIn(std::vector<TLockFailureCase> {
        {"ReadOnlyDataDirectory",
            [](QProcessEnvironment&, const QString&, std::string& skip) {
                const QString directory = TTestHome::applicationDataDirectory();
                QDir().mkpath(directory);
                skip = "the file system or this user cannot make a directory immutable";
                return setImmutable(directory, true)
                    ? FirstInstanceTester::lockFilePath(FirstInstanceTester::UNIQUE_KEY, directory)
                    : QString();
            },
            "Operation not permitted"},
        {"DanglingLinkWhereTheLockFileBelongs",
            [](QProcessEnvironment&, const QString& outside, std::string&) {
                return linkInTheWay(
                    FirstInstanceTester::lockFilePath(FirstInstanceTester::UNIQUE_KEY, TTestHome::applicationDataDirectory()), outside);
            },
            "a symbolic link stands where the file belongs"},
        {"DanglingLinkWhereTheKeyFileOfEarlierBuildsBelongs",
            [](QProcessEnvironment&, const QString& outside, std::string&) {
                return linkInTheWay(
                    FirstInstanceTester::keyFilePath(FirstInstanceTester::UNIQUE_KEY, TTestHome::applicationDataDirectory()), outside);
            },
            QStringLiteral("QSharedMemory::SharedMemoryError(%1)").arg(QSharedMemory::NotFound)},
        {"FileWhereTheDataDirectorysParentBelongs",
            [](QProcessEnvironment& environment, const QString&, std::string&) {
                const QString notADirectory = TTestHome::root() + "/not-a-directory";
                writeFile(notADirectory, {});
                environment.insert("XDG_DATA_HOME", notADirectory);
                return FirstInstanceTester::lockFilePath(FirstInstanceTester::UNIQUE_KEY, notADirectory + "/Brennik GmbH/Quillon Online");
            },
            "Not a directory"},
        {"FileOfAnotherUserWhereTheDataDirectorysParentBelongs",
            [](QProcessEnvironment& environment, const QString&, std::string& skip) {
                // Passed by on the way to the nearest directory, whoever owns it.
                const QString notADirectory = TTestHome::root() + "/not-a-directory";
                writeFile(notADirectory, {});
                environment.insert("XDG_DATA_HOME", notADirectory);
                skip = "only root can hand a file to another user";
                return ::chown(QFile::encodeName(notADirectory).constData(), TOtherUser::ID, TOtherUser::ID) == 0
                    ? FirstInstanceTester::lockFilePath(FirstInstanceTester::UNIQUE_KEY, notADirectory + "/Brennik GmbH/Quillon Online")
                    : QString();
            },
            "Not a directory"},
        {"LockFileOfRootInADataDirectoryOfTheUserThatCannotBeWritten",
            [](QProcessEnvironment&, const QString&, std::string&) {
                const QString directory = TTestHome::applicationDataDirectory();
                QDir().mkpath(directory);
                const QString lockFile = FirstInstanceTester::lockFilePath(FirstInstanceTester::UNIQUE_KEY, directory);
                writeFile(lockFile, {});
                const bool laidOut = ::chown(QFile::encodeName(directory).constData(), TOtherUser::ID, TOtherUser::ID) == 0
                    && ::chmod(QFile::encodeName(directory).constData(), 0555) == 0
                    && ::chmod(QFile::encodeName(lockFile).constData(), 0644) == 0;
                return laidOut ? lockFile : QString();
            },
            "the lock file of another user is in the way and cannot be renamed aside: Permission denied", true},
    }),
    [](const ::testing::TestParamInfo<TLockFailureCase>& info) { return info.param.name; });

}
