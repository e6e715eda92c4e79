// What saves cut by a kill leave where the file system has no unnamed temporary files
// (exFAT through FUSE): the temporary file under the file's name, a dot and the save's
// own suffix. The next start that saves the file removes it, and nothing that only
// looks like it. The same for the chunks that a killed run kept in its disk cache.

#include "app/selfupdatefixture.h"
#include "support/gamespartition.h"
#include "support/httptestserver.h"
#include "support/launcherbundle.h"
#include "support/publishedclient.h"
#include "support/testclient.h"
#include "support/testfiles.h"
#include "support/testhome.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>

using korva::publish::EChunkStorage;
using korva::publish::TPublishResult;
using korva::publish::TPublishedChunk;
using korva::testing::EXECUTABLE;
using korva::testing::SelfUpdateTest;
using korva::testing::TGamesPartition;
using korva::testing::THttpAnswer;
using korva::testing::THttpTestServer;
using korva::testing::TLauncherBundle;
using korva::testing::TTestClient;
using korva::testing::TTestHome;
using korva::testing::pseudoRandomBytes;
using korva::testing::readFile;
using korva::testing::writeFile;

namespace {

const QString REMOVED = QStringLiteral("removing the temporary file of an interrupted save: ");
const QString REMOVED_FROM_THE_CACHE = QStringLiteral("removing the temporary file of an interrupted run: ");

// Each path is gone, and the log names it.
void expectRemovedAndLogged(const QStringList& paths, const QString& log, const QString& removal = REMOVED)
{
    QStringList left;
    QStringList unlogged;
    for (const QString& path : paths) {
        if (QFileInfo::exists(path))
            left.append(path);
        else if (!log.contains(removal + path))
            unlogged.append(path);
    }
    EXPECT_TRUE(left.isEmpty()) << "still there:\n" << left.join('\n').toStdString();
    EXPECT_TRUE(unlogged.isEmpty()) << "removed without a word:\n" << unlogged.join('\n').toStdString() << "\n" << log.toStdString();
}

// A file of the package whose name is what a cut save of the full marker leaves.
const QString LISTED = QStringLiteral("package.json.AbCdEf");

// The data folder on a games partition, as a player has it: every file shows root's,
// and the launcher runs as another user.
class SaveLeftoversOnAGamesPartitionTest : public ::testing::Test
{
protected:
    SaveLeftoversOnAGamesPartitionTest()
        : bundle(TTestHome::makeDirectory("bundle"), LAUNCHER_EXECUTABLE, LAUNCHER_CATALOGUE)
        , client(TTestHome::root() + "/client-output.txt")
    {
        const QString cdn = TTestHome::makeDirectory("cdn");
        server.serveDirectory(cdn);
        configuration = korva::testing::publishAutomaticallyInstalledClient(
            cdn, {{"data/world.pak", QByteArray(300 * 1024, 'w')}, {LISTED, listedBytes}}, EChunkStorage::Lzma);
        packageJson = readFile(cdn + "/quillon/package.json");
        server.setAnswer("/launcher.json", THttpAnswer::ok(configuration));
        bundle.writeSettings(TLauncherBundle::settings(server.url("/launcher.json")));
    }

    // Why there is no exFAT data folder of the other user, or empty.
    QString mountTheDataFolder() { return korva::testing::mountTheDataFolderForTheOtherUser(bundle, partition); }

    const QByteArray listedBytes = QByteArray("a file of the package, named as a leftover\n");
    // Goes last, once the bundle has ended every launcher of the test.
    std::unique_ptr<TGamesPartition> partition;
    THttpTestServer server;
    TLauncherBundle bundle;
    TTestClient client;
    QByteArray configuration;
    QByteArray packageJson;
};

TEST_F(SaveLeftoversOnAGamesPartitionTest, TheStartThatSavesTheBackupAndTheMarkersRemovesWhatCutSavesOfThemLeft)
{
    const QString unavailable = mountTheDataFolder();
    if (!unavailable.isEmpty())
        GTEST_SKIP() << unavailable.toStdString();

    const QString data = TTestHome::applicationDataDirectory();
    const QString installed = data + "/packages/quillon.app";
    // The backup is saved both ways (see the configuration handler); the markers as whole
    // files. The hex digits of a new file beside its target are not padded.
    const QStringList leftovers {data + "/launchermetadata.json.3f9a0c1d2e4b5a69", data + "/launchermetadata.json.9e1",
        data + "/launchermetadata.json.QwErTy", installed + "/partial-package.json.AbCdEf", installed + "/package.json.qWeRtY",
        installed + "/default.XyZwVu"};
    // What only shares the sign: other suffixes, and a directory.
    const QStringList lookalikes {data + "/launchermetadata.json.3f9a0c1d2e4b5a690", data + "/launchermetadata.json.QwErT",
        installed + "/package.json.qWeRtYu", installed + "/package.json.qWeRt1"};
    for (const QString& path : leftovers + lookalikes)
        writeFile(path, QByteArray(4096, 'x'));
    const QString directory = installed + "/partial-package.json.ZyXwVu";
    ASSERT_TRUE(QDir().mkpath(directory));

    QByteArray output;
    EXPECT_EQ(bundle.run({"--first-launch"}, &output, client.environment()), 0) << output.toStdString();
    EXPECT_TRUE(client.waitForStart()) << bundle.readLog().toStdString();
    expectRemovedAndLogged(leftovers, bundle.readLog());
    for (const QString& path : lookalikes)
        EXPECT_TRUE(readFile(path) == QByteArray(4096, 'x')) << path.toStdString();
    EXPECT_TRUE(QFileInfo(directory).isDir());
    EXPECT_TRUE(readFile(installed + "/" + LISTED) == listedBytes);
    EXPECT_TRUE(readFile(installed + "/package.json") == packageJson);
    EXPECT_FALSE(QFileInfo::exists(installed + "/partial-package.json"));
    EXPECT_TRUE(QFileInfo::exists(installed + "/default"));
    EXPECT_TRUE(readFile(data + "/launchermetadata.json") == configuration);
}

// The disk cache's files in the package directory, by Qt's template ".chunk-XXXXXX".
QStringList cachedChunks(const QString& directory)
{
    QStringList paths;
    for (const QString& name : QDir(directory).entryList({".chunk-??????"}, QDir::Files | QDir::Hidden | QDir::System))
        paths.append(directory + "/" + name);
    return paths;
}

// A launcher killed while chunks wait in its disk cache leaves them under their names;
// the next start that installs removes them (a listed file of such a name and one that
// only looks like them stay) and installs the package byte-exact.
TEST_F(SaveLeftoversOnAGamesPartitionTest, TheNextRunRemovesWhatTheDiskCacheOfAKilledRunLeft)
{
    // Chunks that come before the file's first one wait for it, all but one on the disk.
    const QByteArray world = pseudoRandomBytes(1024 * 1024, 46);
    const QString listed = QStringLiteral(".chunk-LiStEd");
    TPublishResult published;
    configuration = korva::testing::publishAutomaticallyInstalledClient(
        TTestHome::root() + "/cdn", {{"data/world.pak", world}, {listed, listedBytes}}, EChunkStorage::Lzma, {}, &published);
    server.setAnswer("/launcher.json", THttpAnswer::ok(configuration));
    bundle.writeSettings(TLauncherBundle::settings(server.url("/launcher.json")) + "\n[OPTIONS]\nmaxCachedChunks=0\n");
    const auto first = std::find_if(published.chunks.begin(), published.chunks.end(), [&](const TPublishedChunk& chunk) {
        return chunk.unpackedSize < quint64(world.size())
            && QCryptographicHash::hash(world.left(int(chunk.unpackedSize)), QCryptographicHash::Sha256) == chunk.unpackedHash;
    });
    ASSERT_NE(first, published.chunks.end());
    const QString held = "/quillon/chunks/" + QFileInfo(first->filePath).fileName();
    server.setAnswers(held, {THttpAnswer::ok(readFile(first->filePath)).heldUntilReleased(), THttpAnswer::ok(readFile(first->filePath))});
    const QString unavailable = mountTheDataFolder();
    if (!unavailable.isEmpty())
        GTEST_SKIP() << unavailable.toStdString();

    const QString installed = TTestHome::applicationDataDirectory() + "/packages/quillon.app";
    // Only shares the sign: a digit, where the template has letters only.
    const QString lookalike = installed + "/.chunk-AbCdE1";
    const auto leftovers = [&] {
        QStringList paths = cachedChunks(installed);
        paths.removeOne(installed + "/" + listed);
        paths.removeOne(lookalike);
        return paths;
    };
    const auto cachedAndListedWritten
        = [&] { return server.heldCount() > 0 && !leftovers().isEmpty() && QFileInfo::exists(installed + "/" + listed); };
    ASSERT_EQ(bundle.runUntil({"--first-launch"}, cachedAndListedWritten, client.environment()), std::nullopt)
        << bundle.readLog().toStdString();
    server.releaseHeldRequests();
    // The fault: what the kill left stays for good unless a run removes it.
    const QStringList left = leftovers();
    ASSERT_FALSE(left.isEmpty());
    writeFile(lookalike, QByteArray(4096, 'x'));
    QFile::remove(bundle.logFilePath());

    QByteArray output;
    EXPECT_EQ(bundle.run({"--first-launch"}, &output, client.environment()), 0) << output.toStdString();
    EXPECT_TRUE(client.waitForStart()) << bundle.readLog().toStdString();
    expectRemovedAndLogged(left, bundle.readLog(), REMOVED_FROM_THE_CACHE);
    EXPECT_EQ(leftovers(), QStringList());
    EXPECT_TRUE(readFile(lookalike) == QByteArray(4096, 'x'));
    EXPECT_TRUE(readFile(installed + "/" + listed) == listedBytes);
    EXPECT_TRUE(readFile(installed + "/data/world.pak") == world);
    EXPECT_TRUE(QFileInfo::exists(installed + "/package.json"));
}

// A bundle on a games partition, whose executable's backup copy a kill cut.
class SaveLeftoversInAGamesPartitionBundleTest : public SelfUpdateTest
{
};

TEST_F(SaveLeftoversInAGamesPartitionBundleTest, TheNextStartRemovesWhatACutBackupOfTheExecutableLeftButNotAListedFile)
{
    const QString listed = EXECUTABLE + ".old.5d41402abc4b2a76";
    const QByteArray listedBytes("a file of the launcher package, named as a leftover\n");
    const QMap<QString, QByteArray> files {{EXECUTABLE, oldBuild}, {listed, listedBytes}};
    // The running launcher is the published one: no update, the clean-up runs.
    publishLauncher("0.0.7", files);
    std::unique_ptr<TGamesPartition> partition;
    const QString unavailable = putTheBundleOnAGamesPartition(partition, 64);
    if (!unavailable.isEmpty())
        GTEST_SKIP() << unavailable.toStdString();
    const QByteArray marker = installLauncher("0.0.7", files);
    serveConfiguration(THttpAnswer::ok(launcherConfiguration()));
    // Up to the whole executable, copied for its backup when the kill came.
    const QStringList leftovers {bundleDirectory() + "/" + EXECUTABLE + ".old.c0ffee0123456789", bundleDirectory() + "/" + EXECUTABLE + ".old.7f"};
    writeFile(leftovers[0], oldBuild.left(8 * 1024 * 1024));
    writeFile(leftovers[1], {});
    const QString lookalike = bundleDirectory() + "/" + EXECUTABLE + ".old.c0ffee01234567890";
    writeFile(lookalike, "17 digits");

    expectRemovedAndLogged(leftovers, startUntilTheClientRuns());
    EXPECT_TRUE(readFile(lookalike) == "17 digits");
    EXPECT_TRUE(readFile(bundleDirectory() + "/" + listed) == listedBytes);
    EXPECT_TRUE(bundleExecutable() == oldBuild);
    expectMarkers(marker, {});
}

}
