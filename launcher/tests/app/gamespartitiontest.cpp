#include "app/selfupdatefixture.h"
#include "engine/selfupdate/launcherselfupdater.h"
#include "support/gamespartition.h"
#include "support/httptestserver.h"
#include "support/launcherbundle.h"
#include "publish/publisher.h"
#include "support/publishedclient.h"
#include "support/testclient.h"
#include "support/testfiles.h"
#include "support/testhome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <QMap>
#include <QRandomGenerator>

#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <unistd.h>

using korva::publish::EChunkStorage;
using korva::testing::EXECUTABLE;
using korva::testing::SelfUpdateTest;
using korva::publish::TPublishResult;
using korva::testing::TGamesPartition;
using korva::testing::THttpAnswer;
using korva::testing::THttpTestServer;
using korva::testing::TLauncherBundle;
using korva::testing::TTestClient;
using korva::testing::TTestHome;
using korva::testing::readFile;

namespace {

// The warning of a file of another owner that gave way to one of the user's own.
const QString REPLACED = QStringLiteral("was replaced by a new file");

struct TPartitionCase
{
    std::string name;
    TGamesPartition::EFileSystem fileSystem;
};

void PrintTo(const TPartitionCase& partitionCase, std::ostream* stream)
{
    *stream << partitionCase.name;
}

// A player whose data folder is a games partition mounted without uid=: it shows every
// file as root's, and the user can write all of it.
class LauncherOnAGamesPartitionTest : public ::testing::TestWithParam<TPartitionCase>
{
protected:
    LauncherOnAGamesPartitionTest()
        : bundle(TTestHome::makeDirectory("bundle"), LAUNCHER_EXECUTABLE, LAUNCHER_CATALOGUE)
        , client(TTestHome::root() + "/client-output.txt")
    {
        const QString cdn = TTestHome::makeDirectory("cdn");
        server.serveDirectory(cdn);
        server.setAnswer("/launcher.json",
            THttpAnswer::ok(korva::testing::publishAutomaticallyInstalledClient(
                cdn, {{"data/world.pak", QByteArray(300 * 1024, 'w')}}, EChunkStorage::Lzma)));
        bundle.writeSettings(TLauncherBundle::settings(server.url("/launcher.json")));
    }

    // Mounts the partition as the data folder, run as the other user; why it cannot, or empty.
    QString mountTheDataFolder(TGamesPartition::EFileSystem fileSystem, const QString& options = {})
    {
        return korva::testing::mountTheDataFolderForTheOtherUser(bundle, partition, fileSystem, options);
    }

    // Goes last, once the bundle has ended every launcher of the test.
    std::unique_ptr<TGamesPartition> partition;
    THttpTestServer server;
    TLauncherBundle bundle;
    TTestClient client;
};

TEST_P(LauncherOnAGamesPartitionTest, TheFirstLaunchAndTheNextStartStartTheClientAndReplaceNothing)
{
    const QString unavailable = mountTheDataFolder(GetParam().fileSystem);
    if (!unavailable.isEmpty())
        GTEST_SKIP() << unavailable.toStdString();

    for (const QStringList& arguments : {QStringList {"--first-launch"}, QStringList {}}) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        client.forget();
        QByteArray output;
        EXPECT_EQ(bundle.run(arguments, &output, client.environment()), 0) << output.toStdString();
        EXPECT_TRUE(client.waitForStart()) << output.toStdString() << bundle.readLog().toStdString();
        const QString log = bundle.readLog();
        EXPECT_TRUE(log.contains("startPackageAndExit Quillon")) << log.toStdString();
        EXPECT_FALSE(log.contains(REPLACED)) << log.toStdString();
        EXPECT_FALSE(output.contains(REPLACED.toUtf8())) << output.toStdString();
    }
    const QString installed = TTestHome::applicationDataDirectory() + "/packages/quillon.app";
    EXPECT_EQ(QFileInfo(installed + "/data/world.pak").size(), 300 * 1024);
    EXPECT_TRUE(QFileInfo::exists(installed + "/package.json"));
    EXPECT_FALSE(QFileInfo::exists(installed + "/partial-package.json"));
}

INSTANTIATE_TEST_SUITE_P(Cases, LauncherOnAGamesPartitionTest,
    ::testing::ValuesIn(std::vector<TPartitionCase> {
        {"ExFat", TGamesPartition::EFileSystem::ExFat},
        {"NtfsWithItsDefaults", TGamesPartition::EFileSystem::Ntfs},
        {"NtfsWithUmask", TGamesPartition::EFileSystem::NtfsWithUmask},
        {"VfatThroughAnExperimentalWriter", TGamesPartition::EFileSystem::Vfat},
    }),
    [](const ::testing::TestParamInfo<TPartitionCase>& info) { return info.param.name; });

// A package that lists two names which exFAT folds into one: the run must fail naming
// both rather than install one file over the other and report success.
class CaseTwinsOnAGamesPartitionTest : public LauncherOnAGamesPartitionTest
{
protected:
    const QByteArray lower = QByteArray(40 * 1024, 'r');
    const QByteArray upper = QByteArray(50 * 1024, 'R');

    void publishTwins()
    {
        const QString cdn = TTestHome::root() + "/cdn";
        server.setAnswer("/launcher.json",
            THttpAnswer::ok(korva::testing::publishAutomaticallyInstalledClient(
                cdn, {{"Data/Readme.txt", lower}, {"Data/README.txt", upper}, {"data/world.pak", QByteArray(300 * 1024, 'w')}}, EChunkStorage::Lzma)));
    }
};

TEST_F(CaseTwinsOnAGamesPartitionTest, FailTheRunNamingBothAndRemoveNothing)
{
    publishTwins();
    const QString unavailable = mountTheDataFolder(TGamesPartition::EFileSystem::ExFat);
    if (!unavailable.isEmpty())
        GTEST_SKIP() << unavailable.toStdString();

    const QString installed = TTestHome::applicationDataDirectory() + "/packages/quillon.app";
    // What a failed first installation leaves: the partial marker and the default's record.
    const QStringList left {"default", "partial-package.json"};
    // A second attempt finds the same, and the partition stays usable.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        SCOPED_TRACE(attempt);
        // So that the wait below sees this run's lines, not the last one's.
        QFile::remove(bundle.logFilePath());
        // A failed run keeps the window open with the disk box, as after any failed save.
        EXPECT_EQ(bundle.runUntil({"--first-launch"}, [&] { return bundle.readLog().contains("onInstalledPackagesReady"); },
                      client.environment()),
            std::nullopt);
        const QString log = bundle.readLog();
        EXPECT_TRUE(log.contains("takes Data/README.txt and Data/Readme.txt for one file")) << log.toStdString();
        EXPECT_TRUE(log.contains("message box: Installation failed")) << log.toStdString();
        EXPECT_FALSE(client.started());
        EXPECT_EQ(QDir(installed).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), left);
    }
}

// The test's own file system keeps the two names apart: both install as published.
TEST_F(CaseTwinsOnAGamesPartitionTest, InstallByteExactWhereTheFileSystemKeepsThemApart)
{
    publishTwins();
    QByteArray output;
    EXPECT_EQ(bundle.run({"--first-launch"}, &output, client.environment()), 0) << output.toStdString();
    EXPECT_TRUE(client.waitForStart()) << bundle.readLog().toStdString();
    const QString installed = TTestHome::applicationDataDirectory() + "/packages/quillon.app";
    EXPECT_TRUE(readFile(installed + "/Data/Readme.txt") == lower);
    EXPECT_TRUE(readFile(installed + "/Data/README.txt") == upper);
    EXPECT_TRUE(QFileInfo::exists(installed + "/package.json"));
}

// A partition mounted noexec runs nothing, whatever its files' modes show: the launcher
// names the client and the reason, and ends as after any client that cannot be started.
class LauncherOnANoexecGamesPartitionTest : public LauncherOnAGamesPartitionTest
{
};

TEST_F(LauncherOnANoexecGamesPartitionTest, NamesTheClientThatCannotBeRunAndWhy)
{
    const QString unavailable = mountTheDataFolder(TGamesPartition::EFileSystem::ExFat, "noexec");
    if (!unavailable.isEmpty())
        GTEST_SKIP() << unavailable.toStdString();

    QByteArray output;
    EXPECT_EQ(bundle.run({"--first-launch"}, &output, client.environment()), 1) << output.toStdString();
    const QString log = bundle.readLog();
    const QString executable = TTestHome::applicationDataDirectory() + "/packages/quillon.app/bin/client";
    EXPECT_TRUE(log.contains("startPackageAndExit: the client cannot be run: " + executable + " - Permission denied")) << log.toStdString();
    EXPECT_FALSE(client.started());
}

// A bundle that a player put on a games partition, updated by that player.
class SelfUpdateOnAGamesPartitionTest : public SelfUpdateTest
{
};

TEST_F(SelfUpdateOnAGamesPartitionTest, ItsUserUpdatesItAndAnInterruptedUpdateGoesOnFromWhatItFetched)
{
    // Chunks that the bundle does not have yet, besides the new executable's.
    QByteArray world(24 * 1024 * 1024, '\0');
    QRandomGenerator(39).fillRange(reinterpret_cast<quint32*>(world.data()), world.size() / 4);
    const TPublishResult published = publishLauncher("0.0.8", {{EXECUTABLE, newBuild}, {"share/world.pak", world}});
    // Room for the running build, its backup, and a staged build with its data.
    std::unique_ptr<TGamesPartition> partition;
    const QString unavailable = putTheBundleOnAGamesPartition(partition, 96);
    if (!unavailable.isEmpty())
        GTEST_SKIP() << unavailable.toStdString();
    installLauncher("0.0.7", {{EXECUTABLE, oldBuild}});
    serveConfiguration(THttpAnswer::ok(launcherConfiguration()));

    // Killed while the last chunk comes.
    const QString held = chunkPath(published.chunks.back());
    server.setAnswers(held, {THttpAnswer::ok(readFile(published.chunks.back().filePath)).heldUntilReleased(),
                                THttpAnswer::ok(readFile(published.chunks.back().filePath))});
    ASSERT_EQ(bundle.runUntil({}, [&] { return server.heldCount() > 0; }, client.environment()), std::nullopt)
        << bundle.readLog().toStdString();
    server.releaseHeldRequests();
    std::map<QString, int> fetchedBefore;
    for (const auto& chunk : published.chunks)
        fetchedBefore[chunkPath(chunk)] = server.requestCount(chunkPath(chunk));

    EXPECT_EQ(runToTheEnd(), 0);
    expectClientStartedAndLaunchersGone();
    const QString log = bundle.readLog();
    EXPECT_TRUE(log.contains("Info: Version:  0.0.8  Thread:")) << log.toStdString();
    EXPECT_FALSE(log.contains("was replaced")) << log.toStdString();
    EXPECT_TRUE(bundleExecutable() == newBuild);
    EXPECT_TRUE(readFile(bundleDirectory() + "/share/world.pak") == world);
    EXPECT_TRUE(readFile(bundleDirectory() + "/package.json") == launcherPackage.packageJson);
    expectNoUpdateLeftovers();
    // What the first attempt staged was kept: of what it fetched, only what it had not
    // written yet (the held chunk, and one that waited for it) came again.
    int kept = 0;
    int fetchedAgain = 0;
    for (const auto& [path, before] : fetchedBefore) {
        if (before > 0)
            (server.requestCount(path) == before ? kept : fetchedAgain) += 1;
    }
    EXPECT_GT(kept, 0);
    EXPECT_LE(fetchedAgain, korva::launcher::TLauncherSelfUpdater::CONCURRENT_DOWNLOADS);
}

}
