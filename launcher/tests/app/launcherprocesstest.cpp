#include "app/flockshim.h"
#include "support/httptestserver.h"
#include "support/launcherbundle.h"
#include "support/otheruser.h"
#include "publish/publisher.h"
#include "publish/launcherconfigurationdocument.h"
#include "support/publishedclient.h"
#include "support/smalltmpfs.h"
#include "support/testclient.h"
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

using korva::publish::EChunkStorage;
using korva::testing::setImmutable;
using korva::testing::THoldingProcess;
using korva::testing::THttpAnswer;
using korva::testing::THttpTestServer;
using korva::testing::TLauncherBundle;
using korva::testing::TOtherUser;
using korva::testing::TSmallTmpfs;
using korva::testing::TTestClient;
using korva::publish::TLauncherConfigurationDocument;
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
    TLauncherConfigurationDocument document;
    TLauncherConfigurationDocument::TPackageEntry package;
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

// The launcher's folder for the native settings store under the test home.
QString settingsDirectory()
{
    return TTestHome::home() + "/.config/Brennik GmbH";
}

// A start of the machine's root on a folder of another uid (sudo -E on a user's home):
// what root wrote there would stay root's, and the owner could never rewrite it.
struct TForeignDataDirectoryCase
{
    std::string name;
    // Lays out the folders below the test home, which is root's until then, and returns
    // the folder that the box must name with its owner; empty when they could not be
    // laid out, or when this machine cannot, with the reason in skip.
    std::function<QString(uid_t& owner, std::string& skip)> prepare;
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
    uid_t owner = TOtherUser::ID;
    std::string skip;
    const QString folder = GetParam().prepare(owner, skip);
    if (folder.isEmpty() && skip.empty())
        FAIL() << "the folders could not be handed over";
    if (folder.isEmpty())
        GTEST_SKIP() << skip;
    const passwd* account = ::getpwuid(owner);
    const QString user = account ? QStringLiteral("%1 (user %2)").arg(QString::fromLocal8Bit(account->pw_name)).arg(owner)
                                 : QStringLiteral("user %1").arg(owner);
    const QStringList untouched {dataDirectory(), settingsDirectory()};
    std::vector<bool> existed;
    for (const QString& directory : untouched)
        existed.push_back(QFileInfo::exists(directory));

    QByteArray output;
    EXPECT_EQ(bundle.run({}, &output, {}, 60000), 1);
    const QString box = QStringLiteral("message box: Quillon Online cannot start | The folder %1 belongs to %2. "
                                       "Start Quillon Online as that user.")
                            .arg(folder, user);
    EXPECT_TRUE(QString::fromUtf8(output).contains(box)) << output.toStdString();
    for (int index = 0; index < untouched.size(); ++index) {
        SCOPED_TRACE(untouched[index].toStdString());
        if (existed[index])
            EXPECT_EQ(QDir(untouched[index]).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot), QStringList());
        else
            EXPECT_FALSE(QFileInfo::exists(untouched[index]));
    }
    EXPECT_EQ(server.requestCount("/launcher.json"), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, LauncherOnAForeignDataDirectoryTest,
    ::testing::ValuesIn(std::vector<TForeignDataDirectoryCase> {
        {"RootOnTheDataDirectoryOfTheUser",
            [](uid_t&, std::string&) {
                QDir().mkpath(TTestHome::applicationDataDirectory());
                return TOtherUser::handOver(TTestHome::root()) ? TTestHome::applicationDataDirectory() : QString();
            }},
        {"RootOnTheHomeOfTheUserBeforeItsFirstStart",
            [](uid_t&, std::string&) {
                // The nearest folder above the data directory that is there decides, and
                // the box names it: the data directory is nobody's yet.
                const QString dataHome = TTestHome::home() + "/.local/share";
                QDir(dataHome + "/Brennik GmbH").removeRecursively();
                return TOtherUser::handOver(TTestHome::root()) ? dataHome : QString();
            }},
        {"RootOnTheSettingsFolderOfTheUserWithoutADataDirectory",
            [](uid_t&, std::string&) {
                QDir().mkpath(settingsDirectory());
                return TOtherUser::handOver(settingsDirectory()) ? settingsDirectory() : QString();
            }},
        {"RootOnTheDataDirectoryOfAUidWithoutAnAccount",
            [](uid_t& owner, std::string& skip) {
                owner = 3999999;
                QDir().mkpath(TTestHome::applicationDataDirectory());
                if (::getpwuid(owner)) {
                    skip = "uid 3999999 has an account here";
                    return QString();
                }
                return ::chown(QFile::encodeName(TTestHome::applicationDataDirectory()).constData(), owner, owner) == 0
                    ? TTestHome::applicationDataDirectory()
                    : QString();
            }},
    }),
    [](const ::testing::TestParamInfo<TForeignDataDirectoryCase>& info) { return info.param.name; });

// A user who is not the machine's root, on a folder that shows another owner and that
// it can write: the home of a container that runs under an arbitrary uid, a games
// partition mounted without uid=, the root of a rootless container. Whatever it makes
// there is its own.
struct TForeignLookingFolderCase
{
    std::string name;
    // Lays out the test home, which is the other user's until then.
    std::function<void()> prepare;
    // Runs the launcher as root in a user namespace of the other user.
    bool inAUserNamespace = false;
};

void PrintTo(const TForeignLookingFolderCase& folderCase, std::ostream* stream)
{
    *stream << folderCase.name;
}

class LauncherOnAFolderOfAnotherOwnerThatItCanWriteTest : public LauncherProcessTest,
                                                         public ::testing::WithParamInterface<TForeignLookingFolderCase>
{
};

TEST_P(LauncherOnAFolderOfAnotherOwnerThatItCanWriteTest, InstallsAndStartsTheClientWithFilesOfItsOwn)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can lay out folders of root for another user";
    const QString cdn = TTestHome::makeDirectory("cdn");
    server.serveDirectory(cdn);
    server.setAnswer("/launcher.json", THttpAnswer::ok(korva::testing::publishAutomaticallyInstalledClient(cdn)));
    const TTestClient client(TTestHome::root() + "/client-output.txt");

    ASSERT_TRUE(TOtherUser::handOver(TTestHome::root()));
    const QString unavailable = TOtherUser::whyUnavailable(bundle.executablePath());
    if (!unavailable.isEmpty())
        GTEST_SKIP() << unavailable.toStdString();
    QStringList prefix = TOtherUser::commandPrefix();
    if (GetParam().inAUserNamespace) {
        prefix << "unshare" << "--user" << "--map-root-user";
        if (QProcess::execute(prefix.first(), prefix.mid(1) << "true") != 0)
            GTEST_SKIP() << "the other user cannot make a user namespace here";
    }
    bundle.setLauncherPrefix(prefix);
    ASSERT_NO_FATAL_FAILURE(GetParam().prepare());

    QByteArray output;
    ASSERT_EQ(bundle.run({"--first-launch"}, &output, client.environment()), 0) << output.toStdString();
    EXPECT_TRUE(client.waitForStart()) << output.toStdString();
    EXPECT_EQ(QFileInfo(bundle.logFilePath()).ownerId(), TOtherUser::ID);
    EXPECT_EQ(QFileInfo(dataDirectory() + "/packages/quillon.app/bin/client").ownerId(), TOtherUser::ID);
}

// A data folder on a disk that fills up (a small tmpfs of its own): the start whose
// backup cannot be saved whole ends with the disk-access box and leaves the old backup as
// it was, so that the next start without the server still finds the installed client.
TEST_F(LauncherProcessTest, OnAFullDiskTheStartEndsWithTheDiskAccessBoxAndTheNextOneReadsTheBackup)
{
    // With assets: a start from the backup reads the installed asset configuration.
    const QString cdn = TTestHome::makeDirectory("cdn");
    const QByteArray configuration = korva::testing::publishAutomaticallyInstalledClient(
        cdn, {{"data/world.dat", QByteArray(4096, 'w')}}, EChunkStorage::Raw, {"data/world.dat"});
    auto configurationServer = std::make_unique<THttpTestServer>();
    configurationServer->serveDirectory(cdn);
    configurationServer->setAnswer("/launcher.json", THttpAnswer::ok(configuration));
    bundle.writeSettings(TLauncherBundle::settings(configurationServer->url("/launcher.json")));
    const TTestClient client(TTestHome::root() + "/client-output.txt");
    QDir().mkpath(dataDirectory());
    const TSmallTmpfs disk(dataDirectory(), 2048);
    if (!disk.whyUnavailable().isEmpty())
        GTEST_SKIP() << "no tmpfs: " << disk.whyUnavailable().toStdString();

    QByteArray output;
    ASSERT_EQ(bundle.run({"--first-launch"}, &output, client.environment()), 0) << output.toStdString();
    ASSERT_TRUE(client.waitForStart()) << bundle.readLog().toStdString();
    const QString backup = dataDirectory() + "/launchermetadata.json";
    const QByteArray saved = readFile(backup);
    ASSERT_FALSE(saved.isEmpty());

    // The start empties its log first, which would free room: it writes outside the disk.
    const QString log = TTestHome::root() + "/launcher-on-a-full-disk.log";
    writeFile(log, {});
    ASSERT_TRUE(QFile::remove(bundle.logFilePath()));
    ASSERT_TRUE(QFile::link(log, bundle.logFilePath()));
    ASSERT_TRUE(korva::testing::fillTheFileSystem(dataDirectory() + "/filler"));
    client.forget();

    EXPECT_EQ(bundle.run({}, &output, client.environment()), 1) << output.toStdString();
    const QString text = QString::fromUtf8(readFile(log));
    EXPECT_TRUE(text.contains(QRegularExpression("message box: Quillon Online cannot start \\| A critical error occurred while "
                                                 "accessing a file:\n.*launchermetadata.json.*No space left on device")))
        << text.toStdString();
    EXPECT_EQ(readFile(backup), saved);
    EXPECT_FALSE(client.started());

    // Offline, the start shows the window with the installed client rather than ending.
    ASSERT_TRUE(QFile::remove(dataDirectory() + "/filler"));
    configurationServer.reset();
    writeFile(log, {});
    EXPECT_EQ(bundle.runUntil({}, [&] { return readFile(log).contains("showUserInterface"); }), std::nullopt);
    const QString offline = QString::fromUtf8(readFile(log));
    EXPECT_TRUE(offline.contains("FullInstallationMarker  \"" + dataDirectory() + "/packages/quillon.app/package.json\""))
        << offline.toStdString();
    EXPECT_FALSE(offline.contains("message box:")) << offline.toStdString();
}

// A folder of root that everyone may write.
bool makeFolderOfRootOpenToAll(const QString& path, mode_t mode)
{
    QDir().mkpath(path);
    const QByteArray name = QFile::encodeName(path);
    return ::chown(name.constData(), 0, 0) == 0 && ::chmod(name.constData(), mode) == 0;
}

INSTANTIATE_TEST_SUITE_P(Cases, LauncherOnAFolderOfAnotherOwnerThatItCanWriteTest,
    ::testing::ValuesIn(std::vector<TForeignLookingFolderCase> {
        // HOME=/tmp, as containers under an arbitrary uid and CI jobs have it.
        {"TheUserBelowAHomeOfRootOpenToAllAtItsFirstStart",
            [] {
                for (const QString& below : {"/.local", "/.config", "/.cache"})
                    ASSERT_TRUE(QDir(TTestHome::home() + below).removeRecursively());
                ASSERT_TRUE(makeFolderOfRootOpenToAll(TTestHome::home(), 01777));
            }},
        // A folder of another owner open to all that the data directory links to, as NFS
        // with all_squash shows it (games partitions run for real in gamespartitiontest).
        {"TheUserOnAFolderOfRootOpenToAllThroughALink",
            [] {
                const QString partition = TTestHome::root() + "/partition";
                ASSERT_TRUE(makeFolderOfRootOpenToAll(partition, 0777));
                QDir().mkpath(QFileInfo(TTestHome::applicationDataDirectory()).path());
                ASSERT_EQ(::symlink(QFile::encodeName(partition).constData(),
                              QFile::encodeName(TTestHome::applicationDataDirectory()).constData()),
                    0);
            }},
        // Inside, root's folder shows as nobody's; what it makes there is the user's outside.
        {"TheRootOfARootlessContainerOnADataDirectoryOfAnotherOwnerOpenToAll",
            [] { ASSERT_TRUE(makeFolderOfRootOpenToAll(TTestHome::applicationDataDirectory(), 0777)); }, true},
    }),
    [](const ::testing::TestParamInfo<TForeignLookingFolderCase>& info) { return info.param.name; });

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
    // The box names a folder that cannot be made, else a file of the test.
    bool folderCannotBeMade = false;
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

TEST_P(LauncherLockFailureTest, EndsWithCodeOneAfterABoxThatNamesThePathAndTheReason)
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
    const QString box = (GetParam().folderCannotBeMade
            ? QStringLiteral("message box: Quillon Online cannot start | Quillon Online cannot create its data folder.\nFolder: %1\nReason: %2")
            : QStringLiteral("message box: Quillon Online cannot start | Quillon Online cannot tell whether it is already "
                             "running.\nFile: %1\nReason: %2"))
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
                return notADirectory + "/Brennik GmbH/Quillon Online";
            },
            "Not a directory", false, true},
        {"FileOfAnotherUserWhereTheDataDirectorysParentBelongs",
            [](QProcessEnvironment& environment, const QString&, std::string& skip) {
                // Passed by on the way to the nearest directory, whoever owns it.
                const QString notADirectory = TTestHome::root() + "/not-a-directory";
                writeFile(notADirectory, {});
                environment.insert("XDG_DATA_HOME", notADirectory);
                skip = "only root can hand a file to another user";
                return ::chown(QFile::encodeName(notADirectory).constData(), TOtherUser::ID, TOtherUser::ID) == 0
                    ? notADirectory + "/Brennik GmbH/Quillon Online"
                    : QString();
            },
            "Not a directory", false, true},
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
        {"TheUserOnADataDirectoryOfRootThatItCannotWrite",
            [](QProcessEnvironment&, const QString&, std::string&) {
                const QString directory = TTestHome::applicationDataDirectory();
                QDir().mkpath(directory);
                const bool laidOut = ::chown(QFile::encodeName(directory).constData(), 0, 0) == 0
                    && ::chmod(QFile::encodeName(directory).constData(), 0755) == 0;
                return laidOut ? FirstInstanceTester::lockFilePath(FirstInstanceTester::UNIQUE_KEY, directory) : QString();
            },
            "Permission denied", true},
        // docker --user 1000 with HOME=/.
        {"TheUserBelowAHomeOfRootThatItCannotWrite",
            [](QProcessEnvironment&, const QString&, std::string&) {
                for (const QString& below : {"/.local", "/.config", "/.cache"})
                    QDir(TTestHome::home() + below).removeRecursively();
                const QByteArray home = QFile::encodeName(TTestHome::home());
                const bool laidOut = ::chown(home.constData(), 0, 0) == 0 && ::chmod(home.constData(), 0755) == 0;
                return laidOut ? TTestHome::applicationDataDirectory() : QString();
            },
            "Permission denied", true, true},
        // The same with the real HOME=/ and no XDG variables, from which the folder's path
        // comes with a double slash.
        {"TheUserWhoseHomeIsTheRootDirectory",
            [](QProcessEnvironment& environment, const QString&, std::string& skip) {
                const QString directory = QStringLiteral("/.local/share/Brennik GmbH/Quillon Online");
                skip = "this machine has " + directory.toStdString();
                if (QFileInfo::exists(directory))
                    return QString();
                environment.insert("HOME", "/");
                for (const char* variable : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
                    environment.insert(variable, "");
                return directory;
            },
            "Permission denied", true, true},
    }),
    [](const ::testing::TestParamInfo<TLockFailureCase>& info) { return info.param.name; });

}
