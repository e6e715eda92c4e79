// The self-update in a copied bundle: when it is needed, what it swaps in, and what a
// failure, a refusal or a kill leaves for the next start.

#include "app/flockshim.h"
#include "app/selfupdatefixture.h"

#include <QProcess>
#include <QRegularExpression>

#include "shared/instance/firstinstancetester.h"
#include "support/otheruser.h"

#include <QDirIterator>
#include <QSet>
#include <QTest>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace korva::publish;
using namespace korva::testing;

namespace {

// The four ways a start can have no self-update to make: the published launcher version is the
// running one, the configuration has no launcher entry, the configuration server answers with an
// error, or the launcher is given --skip-selfupdate.
enum class ENoUpdate { EqualVersion, NoLauncherEntry, Offline, SkipSelfUpdate };

struct TNoUpdateCase
{
    const char* name;
    ENoUpdate reason;
};

// gtest prints a parameter through this overload when a case fails, and the name alone is enough
// to tell which case it was.
void PrintTo(const TNoUpdateCase& c, std::ostream* os)
{
    *os << c.name;
}

class SelfUpdateNotNeededTest : public SelfUpdateTest, public ::testing::WithParamInterface<TNoUpdateCase>
{
};

// Each reason must end with the client started, no launcher chunk fetched and the old build in
// place. The clean-up of old files still runs, and the staging directory goes only when the
// version matched.
TEST_P(SelfUpdateNotNeededTest, CleansUpAndGoesOn)
{
    const ENoUpdate reason = GetParam().reason;
    // Only EqualVersion publishes 0.0.7, the version it treats as running. Every other case
    // publishes the newer 0.0.8, so that only its own reason can stop the update.
    publishLauncher(reason == ENoUpdate::EqualVersion ? "0.0.7" : "0.0.8", {{EXECUTABLE, newBuild}});
    // The flag is false only for NoLauncherEntry, which leaves the launcher's entry out of the
    // served configuration.
    const QByteArray configuration = launcherConfiguration(reason != ENoUpdate::NoLauncherEntry);
    if (reason == ENoUpdate::Offline) {
        // Offline, the client's build names no asset configuration and needs none.
        writeFile(TTestHome::applicationDataDirectory() + "/launchermetadata.json", configuration);
        // A server error leaves the launcher with only the copy written just above.
        serveConfiguration(THttpAnswer::withStatus(500));
    } else {
        serveConfiguration(THttpAnswer::ok(configuration));
    }
    // Four candidates for the old-file clean-up, each on one edge: a file with the lowercase
    // suffix at the top of the bundle, the suffix in capitals, a directory, and a file one level
    // down. Only the first is expected to go.
    writeFile(bundleDirectory() + "/a.old", "a");
    writeFile(bundleDirectory() + "/b.OLD", "b");
    QDir().mkpath(bundleDirectory() + "/c.old");
    writeFile(bundleDirectory() + "/sub/e.old", "e");
    // A staged file as a killed attempt would leave it; the last check shows which reasons keep
    // it.
    writeFile(bundleDirectory() + "/" + STAGING + "/" + EXECUTABLE, "left by an interrupted update");

    // Only SkipSelfUpdate passes the flag, and every case must still exit with 0.
    EXPECT_EQ(runToTheEnd(reason == ENoUpdate::SkipSelfUpdate ? QStringList {"--skip-selfupdate"} : QStringList {}), 0);
    expectClientStartedAndLaunchersGone();
    EXPECT_EQ(launcherChunkRequests(), 0);
    EXPECT_TRUE(bundleExecutable() == oldBuild);
    EXPECT_FALSE(QFileInfo::exists(bundleDirectory() + "/a.old"));
    // The clean-up matches the exact lowercase suffix, on regular files only and only directly in
    // the bundle directory, so b.OLD, c.old and sub/e.old all stay.
    EXPECT_TRUE(QFileInfo::exists(bundleDirectory() + "/b.OLD"));
    EXPECT_TRUE(QFileInfo(bundleDirectory() + "/c.old").isDir());
    EXPECT_TRUE(QFileInfo::exists(bundleDirectory() + "/sub/e.old"));
    // Only a launcher that read the published version and found its own has no use for
    // what an earlier attempt staged.
    EXPECT_EQ(QFileInfo::exists(bundleDirectory() + "/" + STAGING), reason != ENoUpdate::EqualVersion);
}

// The lambda makes each case's name the test's suffix, as in CleansUpAndGoesOn/offline, so a case
// can be filtered and read by that name.
INSTANTIATE_TEST_SUITE_P(Cases, SelfUpdateNotNeededTest,
    ::testing::Values(TNoUpdateCase {"equalVersion", ENoUpdate::EqualVersion}, TNoUpdateCase {"noLauncherEntry", ENoUpdate::NoLauncherEntry},
        TNoUpdateCase {"offline", ENoUpdate::Offline}, TNoUpdateCase {"skipSelfUpdate", ENoUpdate::SkipSelfUpdate}),
    [](const ::testing::TestParamInfo<TNoUpdateCase>& info) { return std::string(info.param.name); });

TEST_F(SelfUpdateTest, TheNewerBuildReplacesTheExecutableAndRunsAfterTheRestart)
{
    publishLauncher("0.0.8", {{EXECUTABLE, newBuild}, {"notes.txt", "what is new in 0.0.8\n"}});
    // The logo appears while the configuration is late, and the updating image replaces it.
    serveConfiguration(THttpAnswer::ok(launcherConfiguration()).delayedBy(1500), 100);

    // The old process stays a second after the start: the new one must not be refused.
    EXPECT_EQ(runToTheEnd({}, environment(HOLD_AFTER_RESTART, "1000")), 0);
    expectClientStartedAndLaunchersGone();
    EXPECT_TRUE(bundleExecutable() == newBuild);
    EXPECT_TRUE(QFileInfo(bundleDirectory() + "/" + EXECUTABLE).isExecutable());
    EXPECT_EQ(fileBytes(bundleDirectory() + "/notes.txt"), "what is new in 0.0.8\n");
    // package.json must hold the published package's document byte for byte, and no
    // partial-package.json, the staged marker's name, may be left beside it.
    EXPECT_TRUE(fileBytes(bundleDirectory() + "/package.json") == launcherPackage.packageJson);
    EXPECT_FALSE(QFileInfo::exists(bundleDirectory() + "/partial-package.json"));
    const QString log = bundle.readLog(); // the restarted launcher's
    EXPECT_TRUE(log.contains("Info: Version:  0.0.8  Thread:")) << log.toStdString();
    // The restarted launcher must have reached its clean-up of the previous version.
    EXPECT_TRUE(log.contains("cleanupOldLauncherVersion"));
    expectNoUpdateLeftovers();
}

TEST_F(SelfUpdateTest, TheRestartedLauncherRemovesTheOldExecutableOnceTheProcessThatRestartedItHasEnded)
{
    publishLauncher("0.0.8", {{EXECUTABLE, newBuild}});
    serveConfiguration(THttpAnswer::ok(launcherConfiguration()));

    // The old process holds the bundle's lock for seconds after the restart, while the
    // new one reaches its clean-up.
    EXPECT_EQ(runToTheEnd({}, environment(HOLD_AFTER_RESTART, "3000")), 0);
    expectClientStartedAndLaunchersGone();
    EXPECT_TRUE(bundleExecutable() == newBuild);
    const QString log = bundle.readLog(); // the restarted launcher's
    EXPECT_TRUE(log.contains("Info: Version:  0.0.8  Thread:")) << log.toStdString();
    // With the old process holding the lock for three seconds, the clean-up must wait for it
    // rather than be passed over.
    EXPECT_FALSE(log.contains(CLEAN_UP_PASSED_OVER)) << log.toStdString();
    expectNoUpdateLeftovers();
}

TEST_F(SelfUpdateTest, WhereNothingCanLockTheUpdateGoesOnWithoutTheLockAndLeavesTheFreshOldExecutable)
{
    publishLauncher("0.0.8", {{EXECUTABLE, newBuild}});
    serveConfiguration(THttpAnswer::ok(launcherConfiguration()));
    // NFS without a reachable lock manager, for the launchers and what they start.
    QProcessEnvironment extra = environment("LD_PRELOAD", flockShimLibrary());
    extra.insert("FLOCK_SHIM_ANSWER", "ENOLCK");

    EXPECT_EQ(runToTheEnd({}, extra), 0);
    // Only the client's start is awaited here, since the launchers may still be running; the key
    // file check below waits for them to end.
    EXPECT_TRUE(client.waitForStart()) << bundle.readLog().toStdString();
    // Without locks, the key file of the single-instance segment goes with the last launcher.
    const QString keyFile = shared::FirstInstanceTester::keyFilePath(shared::FirstInstanceTester::UNIQUE_KEY, TTestHome::applicationDataDirectory());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !QFileInfo::exists(keyFile); }, 120000));
    EXPECT_TRUE(bundleExecutable() == newBuild);
    const QString log = bundle.readLog(); // the restarted launcher's
    EXPECT_TRUE(log.contains("Info: Version:  0.0.8  Thread:")) << log.toStdString();
    EXPECT_TRUE(log.contains(bundleDirectory() + "/" + LOCK_FILE + " cannot be locked: No locks available")) << log.toStdString();
    // Another launcher's confirmation may still need it back: a start ten minutes on takes it.
    EXPECT_TRUE(QFileInfo::exists(bundleDirectory() + "/" + EXECUTABLE + ".old"));
    // The staging directory is gone even though the .old executable stays.
    EXPECT_FALSE(QFileInfo::exists(bundleDirectory() + "/" + STAGING));
}

TEST_F(SelfUpdateTest, OnNfsALockFileOfAnotherOwnerThatCannotBeTestedPassesTheUpdateOver)
{
    publishLauncher("0.0.8", {{EXECUTABLE, newBuild}});
    serveConfiguration(THttpAnswer::ok(launcherConfiguration()));
    // The bundle's lock file as root's launcher made it; the user runs the launcher.
    const QString lockFile = bundleDirectory() + "/" + LOCK_FILE;
    // The lock file is made 0644 before the whole test home goes to the other user. It is then
    // given back to root alone, so the other user can open it only for reading.
    writeFile(lockFile, {});
    ASSERT_EQ(::chmod(QFile::encodeName(lockFile).constData(), 0644), 0);
    ASSERT_TRUE(TOtherUser::handOver(TTestHome::root()));
    ASSERT_EQ(::chown(QFile::encodeName(lockFile).constData(), 0, 0), 0);
    // A non-empty reason means the other user cannot run the launcher from here, and the test is
    // skipped rather than failed.
    const QString unavailable = TOtherUser::whyUnavailable(bundle.executablePath());
    if (!unavailable.isEmpty())
        GTEST_SKIP() << unavailable.toStdString();
    // From here on every launcher start runs as the other user.
    bundle.setLauncherPrefix(TOtherUser::commandPrefix());
    QProcessEnvironment extra = environment("LD_PRELOAD", flockShimLibrary());
    extra.insert("FLOCK_SHIM_ANSWER", "NFS");

    EXPECT_EQ(runToTheEnd({}, extra), 0);
    expectClientStartedAndLaunchersGone();
    const QString log = bundle.readLog();
    // Rather than guess, the launcher logs why it cannot tell whether another launcher is updating
    // and passes over the update: no chunk is fetched and the old build stays.
    EXPECT_TRUE(log.contains("startSelfUpdate: cannot tell whether another launcher is updating")) << log.toStdString();
    EXPECT_TRUE(log.contains(lockFile + " opens only for reading and its lock cannot be tested: Bad file descriptor")) << log.toStdString();
    EXPECT_EQ(launcherChunkRequests(), 0);
    EXPECT_TRUE(bundleExecutable() == oldBuild);
    EXPECT_EQ(QFileInfo(lockFile).ownerId(), 0u) << "the bundle's lock file is never replaced";
}

TEST_F(SelfUpdateTest, TheRestartPassesTheArgumentsOnInTheWorkingDirectory)
{
    // A script in the executable's place shows how the new launcher is started; its
    // check leaves the client's output alone.
    publishLauncher("0.0.8", {{EXECUTABLE, launcherScript("0.0.8", CONFIRMING_START + clientScriptBody())}});
    serveConfiguration(THttpAnswer::ok(launcherConfiguration()));

    // Both an option and an argument with a space in it must come through the restart unchanged.
    EXPECT_EQ(runToTheEnd({"-u", "a positional argument"}), 0);
    ASSERT_TRUE(client.waitForStart()) << bundle.readLog().toStdString();
    // The restart keeps the arguments in order and appends --skip-selfupdate, so the restarted
    // launcher does not update once more.
    EXPECT_EQ(client.arguments(), (QStringList {"-u", "a positional argument", "--skip-selfupdate"}));
    // The canonical path is compared, so a bundle root reached through a symbolic link still
    // matches.
    EXPECT_EQ(client.workingDirectory(), QFileInfo(bundle.root()).canonicalFilePath());
    EXPECT_TRUE(fileBytes(bundleDirectory() + "/" + EXECUTABLE + ".old") == oldBuild) << "the running build is kept as the backup";
}

TEST_F(SelfUpdateTest, AnExecutableOfSeveralChunksFetchesOnlyWhatChangedAndNeverWritesTheRunningFile)
{
    // The running build and the later one differ in their version texts and build
    // identifiers, wherever the build put them; both carry the same block of bytes
    // behind them, and the later one more bytes still, and both run all the same. The
    // chunks that lie in the shared block are already installed.
    const QByteArray shared = pseudoRandomBytes(32 * 1024 * 1024, 7);
    // The running build is newBuild followed by the 32 MiB block, written straight over the
    // installed executable.
    const QByteArray running = newBuild + shared;
    writeFile(bundle.executablePath(), running);
    // The later build puts laterBuild in front of the same block and appends 64 KiB. The chunks
    // that fall inside the block therefore match those already installed.
    const QByteArray grown = laterBuild + shared + pseudoRandomBytes(65536, 11);
    const TPublishResult published = publishLauncher("0.0.9", {{EXECUTABLE, grown}});
    // The running build is published into a scratch directory only to learn its chunks' unpacked
    // hashes; nothing from it is served.
    const TPublishResult installed = publish("0.0.8", {{EXECUTABLE, running}}, EXECUTABLE, SCAN_CHUNKS, TTestHome::makeDirectory("running-launcher"));
    QSet<QByteArray> installedChunks;
    for (const TPublishedChunk& chunk : installed.chunks)
        installedChunks.insert(chunk.unpackedHash);
    int changedChunks = 0;
    // A published chunk counts as changed when no installed chunk has its unpacked hash. If 3 of
    // 10 published chunks have no match, exactly 3 launcher chunk requests are expected.
    for (const TPublishedChunk& chunk : published.chunks)
        changedChunks += installedChunks.contains(chunk.unpackedHash) ? 0 : 1;
    ASSERT_GE(changedChunks, 1);
    // Both bounds guard the premise: at least one chunk must be fetched, and at least one must be
    // found already installed.
    ASSERT_LT(changedChunks, published.packageChunkCount) << "some chunks are the same in both";
    serveConfiguration(THttpAnswer::ok(launcherConfiguration()));

    EXPECT_EQ(runToTheEnd(), 0);
    expectClientStartedAndLaunchersGone();
    EXPECT_TRUE(bundleExecutable() == grown) << bundle.readLog().toStdString();
    EXPECT_EQ(launcherChunkRequests(), changedChunks) << "only the chunks that changed are fetched";
    // Text file busy is the Linux error for writing to an executable that is running, so its
    // absence shows the running file was never written.
    EXPECT_FALSE(bundle.readLog().contains("Text file busy"));
    expectNoUpdateLeftovers();
}

TEST_F(SelfUpdateTest, AFailedUpdateLeavesTheBundleAsItWasAndTheLauncherGoesOn)
{
    const TPublishResult published = publishLauncher("0.0.8", {{EXECUTABLE, newBuild}});
    // Only the last chunk is missing, so the update fails after the others were fetched and
    // staged.
    server.setAnswer(chunkPath(published.chunks.back()), THttpAnswer::withStatus(404));
    serveConfiguration(THttpAnswer::ok(launcherConfiguration()));

    // A second start must try again, fail on the same chunk and still start the client.
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start);
        client.forget();
        EXPECT_EQ(runToTheEnd(), 0) << "the decision follows with the running launcher";
        expectClientStartedAndLaunchersGone();
        // The chunk given up and the reason.
        EXPECT_TRUE(bundle.readLog().contains(QRegularExpression("Critical: Updating Quillon Online failed: Error 1 - Download of "
                        "http://127\\.0\\.0\\.1:\\d+" + QRegularExpression::escape(chunkPath(published.chunks.back())) + "\\S* failed: .*Not Found")))
            << bundle.readLog().toStdString();
        EXPECT_TRUE(bundleExecutable() == oldBuild);
        // No package.json appears, so the bundle is never marked with a version it does not hold.
        EXPECT_FALSE(QFileInfo::exists(bundleDirectory() + "/package.json"));
        EXPECT_FALSE(QFileInfo::exists(bundleDirectory() + "/partial-package.json"));
        EXPECT_FALSE(QFileInfo::exists(bundleDirectory() + "/" + EXECUTABLE + ".old"));
        EXPECT_TRUE(QFileInfo(bundleDirectory() + "/" + STAGING).isDir()) << "the next attempt starts from it";
    }
}

TEST_F(SelfUpdateTest, ADiskAccessFailureInTheUpdateLeavesTheBundleAndTheLauncherGoesOn)
{
    const TPublishResult published = publishLauncher("0.0.8", {{EXECUTABLE, newBuild}});
    const QString chunk = chunkPath(published.chunks.back());
    server.setAnswer(chunk, THttpAnswer::ok(fileBytes(published.chunks.back().filePath)).heldUntilReleased());
    serveConfiguration(THttpAnswer::ok(launcherConfiguration()));
    // The staged marker written after the download cannot replace the one of the start.
    const QString stagedMarker = bundleDirectory() + "/" + STAGING + "/partial-package.json";
    // The predicate makes the staged marker immutable as soon as the last chunk is held, then lets
    // the chunk go, so the marker written after the download fails. It stops the run early only
    // when the flag cannot be set.
    bool supported = true;
    const std::optional<int> code = bundle.runUntil(
        {},
        [&] {
            if (server.heldCount() > 0) {
                supported = setImmutable(stagedMarker, true);
                server.releaseHeldRequests();
            }
            return !supported;
        },
        client.environment());
    // Cleared before any skip or assertion, so the fixture can remove the file afterwards.
    setImmutable(stagedMarker, false);
    if (!supported)
        GTEST_SKIP() << "the file system cannot make a file immutable";

    // runUntil gives no code when its predicate stopped the process, as the kill tests expect, so
    // a 0 here means the launcher ran to its end.
    EXPECT_EQ(code, 0) << "a failed self-update, after which the decision follows";
    expectClientStartedAndLaunchersGone();
    const QString log = bundle.readLog();
    EXPECT_TRUE(log.contains("Critical: Updating Quillon Online failed: I/O error on file '" + stagedMarker)) << log.toStdString();
    // The failure is only logged; no message box holds up the start.
    EXPECT_FALSE(log.contains("message box:")) << log.toStdString();
    EXPECT_FALSE(log.contains("onSelfUpdateFinishedAndRestartRequired")) << "no restart";
    EXPECT_TRUE(bundleExecutable() == oldBuild);
    EXPECT_FALSE(QFileInfo::exists(bundleDirectory() + "/" + EXECUTABLE + ".old"));

    // The next start removes what the failed update could not and updates.
    server.setAnswer(chunk, THttpAnswer::ok(fileBytes(published.chunks.back().filePath)));
    startOnceMore("0.0.8");
    EXPECT_TRUE(bundleExecutable() == newBuild);
    expectNoUpdateLeftovers();
}

// One path that is a file in the installed version and a directory in the published one, or the
// other way round.
struct TInTheWayCase
{
    const char* name;
    QString installedPath;
    QString publishedPath;
};

void PrintTo(const TInTheWayCase& c, std::ostream* os)
{
    *os << c.name;
}

class SelfUpdateInTheWayTest : public SelfUpdateTest, public ::testing::WithParamInterface<TInTheWayCase>
{
};

TEST_P(SelfUpdateInTheWayTest, WhatStandsInANewPathsWayGoesAndEveryStartGoesOn)
{
    const TInTheWayCase& c = GetParam();
    // The installed version holds installedPath and the published one holds publishedPath. One is
    // a prefix of the other, so the old entry stands in the new one's way.
    installLauncher("0.0.7", {{EXECUTABLE, oldBuild}, {c.installedPath, "notes of 0.0.7\n"}});
    publishLauncher("0.0.8", {{EXECUTABLE, newBuild}, {c.publishedPath, "notes of 0.0.8\n"}});
    serveConfiguration(THttpAnswer::ok(launcherConfiguration()));

    EXPECT_EQ(runToTheEnd(), 0) << bundle.readLog().toStdString();
    expectClientStartedAndLaunchersGone();
    EXPECT_TRUE(bundleExecutable() == newBuild);
    EXPECT_EQ(fileBytes(bundleDirectory() + "/" + c.publishedPath), "notes of 0.0.8\n");
    expectMarkers(launcherPackage.packageJson, {});
    expectNoUpdateLeftovers();
    // One more start must go through with 0.0.8 as the version.
    startOnceMore("0.0.8");
}

INSTANTIATE_TEST_SUITE_P(Cases, SelfUpdateInTheWayTest,
    ::testing::Values(TInTheWayCase {"fileBecomesDirectory", "notes", "notes/readme.txt"},
        TInTheWayCase {"directoryBecomesFile", "notes/readme.txt", "notes"}),
    [](const ::testing::TestParamInfo<TInTheWayCase>& info) { return std::string(info.param.name); });

TEST_F(SelfUpdateTest, AnUpdateAfterOneKilledBehindTheExecutableWritesThePublishedBytes)
{
    // Every version of data.bin has the same size; the last shares its beginning with the first.
    const QByteArray first = pseudoRandomBytes(320 * 1024, 21);
    // Worked: first and second are 320 KiB each, and third is first's 256 KiB beginning plus 64
    // KiB of new bytes, again 320 KiB.
    const QByteArray second = pseudoRandomBytes(320 * 1024, 22);
    const QByteArray third = first.left(256 * 1024) + pseudoRandomBytes(64 * 1024, 23);
    // All three versions are published with SMALL_CHUNKS, so they are cut alike.
    installLauncher("0.0.7", {{EXECUTABLE, oldBuild}, {"data.bin", first}}, SMALL_CHUNKS);
    publishLauncher("0.0.8", {{EXECUTABLE, newBuild}, {"data.bin", second}}, EXECUTABLE, SMALL_CHUNKS);
    serveConfiguration(THttpAnswer::ok(launcherConfiguration()));
    // Stops the launcher once it logs that the swap paused right after the executable, leaving the
    // bundle half swapped.
    const std::optional<int> killed = bundle.runUntil({},
        [&] { return bundle.readLog().contains("self-update swap paused after " + EXECUTABLE); },
        swapPausedAfter(EXECUTABLE));
    ASSERT_EQ(killed, std::nullopt) << bundle.readLog().toStdString();
    ASSERT_TRUE(bundleExecutable() == newBuild);

    // 0.0.9 is published while the bundle is half swapped, so the next start must update from that
    // state to 0.0.9.
    const TPublishResult later = publishLauncher("0.0.9", {{EXECUTABLE, laterBuild}, {"data.bin", third}}, EXECUTABLE, SMALL_CHUNKS);
    EXPECT_EQ(runToTheEnd(), 0) << bundle.readLog().toStdString();
    expectClientStartedAndLaunchersGone();
    // data.bin must hold third's exact bytes, whatever of first or second the interrupted swap
    // left in its place.
    EXPECT_TRUE(fileBytes(bundleDirectory() + "/data.bin") == third);
    EXPECT_TRUE(bundleExecutable() == laterBuild);
    expectMarkers(later.packageJson, {});
    expectNoUpdateLeftovers();
    startOnceMore("0.0.9");
}

// A launcher package that cannot replace the running launcher.
struct TRefusedCase
{
    const char* name;
    // The executable's name in the published package, which is the launcher's own name in every
    // case but renamedExecutable.
    QString executable;
    // When set, edits the published package document after publishing.
    std::function<void(QJsonObject&)> editDocument;
    // Listed beside the executable: a name that the self-update keeps for itself.
    QString reservedName = {};
};

void PrintTo(const TRefusedCase& c, std::ostream* os)
{
    *os << c.name;
}

class SelfUpdateRefusedTest : public SelfUpdateTest, public ::testing::WithParamInterface<TRefusedCase>
{
};

TEST_P(SelfUpdateRefusedTest, NothingIsFetchedOrChangedAndEveryStartGoesOn)
{
    const TRefusedCase& c = GetParam();
    const QByteArray installed = installLauncher("0.0.7", {{EXECUTABLE, oldBuild}});
    // The executable and, when one is set, the reserved name beside it.
    QMap<QString, QByteArray> published {{c.executable, newBuild}};
    if (!c.reservedName.isEmpty())
        published.insert(c.reservedName, "the package's own");
    publishLauncher("0.0.8", published, c.executable);
    if (c.editDocument)
        editLauncherPackage(c.editDocument);
    serveConfiguration(THttpAnswer::ok(launcherConfiguration()));
    // What an earlier attempt staged has no use for a package that cannot be installed.
    writeFile(bundleDirectory() + "/" + STAGING + "/" + EXECUTABLE, "left by an earlier attempt");

    // Two starts show that a refusal neither fetches on a later start nor stops the client on
    // either.
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start);
        const QString log = startUntilTheClientRuns();
        EXPECT_TRUE(log.contains("Warning: startSelfUpdate: refusing the launcher package")) << log.toStdString();
        if (!c.reservedName.isEmpty()) {
            // The refusal names the reserved entry in quotes.
            EXPECT_TRUE(log.contains("\"" + c.reservedName + "\"")) << log.toStdString();
        }
        EXPECT_FALSE(log.contains("onSelfUpdateFinishedAndRestartRequired"));
        EXPECT_EQ(launcherChunkRequests(), 0);
        EXPECT_TRUE(bundleExecutable() == oldBuild);
        EXPECT_FALSE(QFileInfo::exists(bundleDirectory() + "/" + c.executable + ".old"));
        // The installed package's markers are left as they were.
        expectMarkers(installed, {});
        expectNoUpdateLeftovers();
    }
}

// Sets executable to false on every entry of files. toArray and toObject give copies, so each
// edited entry and then the array are written back.
void clearExecutableFlags(QJsonObject& document)
{
    QJsonArray files = document.value("files").toArray();
    for (int index = 0; index < files.size(); ++index) {
        QJsonObject file = files.at(index).toObject();
        file.insert("executable", false);
        files.replace(index, file);
    }
    document.insert("files", files);
}

// Three cases break the package document itself; the rest list a path the self-update uses for its
// own state, either at the top of the bundle or below its staging directory.
INSTANTIATE_TEST_SUITE_P(Cases, SelfUpdateRefusedTest,
    ::testing::Values(TRefusedCase {"renamedExecutable", "quillon-launcher-0.0.8", {}},
        TRefusedCase {"executableNotFlagged", EXECUTABLE, clearExecutableFlags},
        TRefusedCase {"filesOfTheWrongType", EXECUTABLE, [](QJsonObject& document) { document.insert("files", QJsonObject {{"a", 1}}); }},
        // A swap would rename it over the held lock, and two launchers would update at once.
        TRefusedCase {"theLockFile", EXECUTABLE, {}, ".selfupdate.lock"},
        TRefusedCase {"theFailedVersionRecord", EXECUTABLE, {}, ".selfupdate-failed"},
        // The check removes it, so the swap would never find it staged.
        TRefusedCase {"theCheckFile", EXECUTABLE, {}, ".selfupdate-check"},
        TRefusedCase {"theStagingDirectory", EXECUTABLE, {}, ".selfupdate-staging"},
        TRefusedCase {"aFileBelowTheStagingDirectory", EXECUTABLE, {}, ".selfupdate-staging/notes.txt"},
        // The clean-up would delete it at every start.
        TRefusedCase {"anOldFileInTheBundleDirectory", EXECUTABLE, {}, "notes.old"}),
    [](const ::testing::TestParamInfo<TRefusedCase>& info) { return std::string(info.param.name); });

TEST_F(SelfUpdateTest, ABundleDirectoryThatCannotBeWrittenFailsTheUpdateAndTheClientStarts)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can make a directory immutable";
    publishLauncher("0.0.8", {{EXECUTABLE, newBuild}});
    serveConfiguration(THttpAnswer::ok(launcherConfiguration()));
    // Holds the bundle directory immutable for the rest of the test, so the launcher cannot even
    // create its lock file there.
    const TImmutableDirectory immutable(bundleDirectory());
    if (!immutable.isSet())
        GTEST_SKIP() << "the file system cannot make a directory immutable";

    // Every start, the one once more as well.
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start);
        const QString log = startUntilTheClientRuns();
        // The first write the update tries is its lock file, so it fails before any chunk is asked
        // for.
        EXPECT_TRUE(log.contains("Critical: Updating Quillon Online failed: I/O error on file '" + bundleDirectory() + "/" + LOCK_FILE
            + "': Operation not permitted"))
            << log.toStdString();
        EXPECT_TRUE(log.contains("onLauncherReadyForAction"));
        EXPECT_EQ(launcherChunkRequests(), 0);
        EXPECT_TRUE(bundleExecutable() == oldBuild);
        expectNoUpdateLeftovers();
    }
}

// A small file system of its own over a directory, for as long as it lives; empty when
// it cannot be mounted here.
class TSmallFileSystem
{
public:
    // Mounts a tmpfs of the given size over the directory, which hides whatever the directory held
    // until the mount goes.
    TSmallFileSystem(const QString& directory, qint64 bytes)
        : m_directory(directory)
    {
        QProcess mount;
        mount.start("mount", {"-t", "tmpfs", "-o", QStringLiteral("size=%1").arg(bytes), "tmpfs", directory});
        // Counts as mounted only when mount exits normally with code 0 within 30 seconds.
        m_mounted = mount.waitForFinished(30000) && mount.exitStatus() == QProcess::NormalExit && mount.exitCode() == 0;
    }
    ~TSmallFileSystem()
    {
        // A lazy unmount detaches at once, even while files inside are still open.
        if (m_mounted)
            QProcess::execute("umount", {"-l", m_directory});
    }
    // Not copyable, since two owners would each unmount the same mount.
    TSmallFileSystem(const TSmallFileSystem&) = delete;
    TSmallFileSystem& operator=(const TSmallFileSystem&) = delete;

    bool isMounted() const { return m_mounted; }

private:
    QString m_directory;
    bool m_mounted = false;
};

TEST_F(SelfUpdateTest, AStagingWriteThatFindsTheDiskFullNamesTheFileAndTheReason)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can mount a small file system";
    // Room for the running executable and its staged copy, not for the new data file.
    const QByteArray executable = bundleExecutable();
    // Worked: with an executable of E bytes the file system holds 2E + 4 MiB. That is room for the
    // running executable and its staged copy, but not for the 16 MiB data file.
    const TSmallFileSystem disk(bundleDirectory(), 2 * executable.size() + 4 * 1024 * 1024);
    if (!disk.isMounted())
        GTEST_SKIP() << "a small file system cannot be mounted here";
    // The fresh mount hides the bundle's executable, so it is written back with the installed
    // executable's permissions.
    writeFile(bundleDirectory() + "/" + EXECUTABLE, executable);
    QFile::setPermissions(bundleDirectory() + "/" + EXECUTABLE, QFile::permissions(LAUNCHER_EXECUTABLE));
    publishLauncher("0.0.8", {{EXECUTABLE, newBuild}, {"data/world.bin", pseudoRandomBytes(16 * 1024 * 1024, 44)}});
    serveConfiguration(THttpAnswer::ok(launcherConfiguration()));

    const QString log = startUntilTheClientRuns();
    EXPECT_TRUE(log.contains(QRegularExpression(
        "Critical: Updating Quillon Online failed: Error 2 - I/O error on file '" + QRegularExpression::escape(bundleDirectory() + "/" + STAGING)
        + "/[^']+': couldn't write chunk file: No space left on device")))
        << log.toStdString();
    // The downloader's own warning must carry the same reason.
    EXPECT_TRUE(log.contains(QRegularExpression(R"(Warning: Failed to save file downloaded from QUrl\("[^"]+"\) - "I/O error on file '[^']+': couldn't write chunk file: No space left on device")")))
        << log.toStdString();
    EXPECT_TRUE(bundleExecutable() == oldBuild);
}

enum class EKillPoint { WhileDownloading, BetweenTwoFilesOfTheSwap, AfterTheExecutableWasSwapped };

struct TKillCase
{
    const char* name;
    EKillPoint point;
};

void PrintTo(const TKillCase& c, std::ostream* os)
{
    *os << c.name;
}

class SelfUpdateKilledTest : public SelfUpdateTest, public ::testing::WithParamInterface<TKillCase>
{
};

TEST_P(SelfUpdateKilledTest, TheNextStartRunsACompleteExecutableAndEndsUpdated)
{
    const EKillPoint point = GetParam().point;
    const TPublishResult published = publishLauncher("0.0.8", {{EXECUTABLE, newBuild}, {"notes.txt", "0.0.8\n"}});
    serveConfiguration(THttpAnswer::ok(launcherConfiguration()));
    // The last chunk is the one held when the kill comes while downloading.
    const QString held = chunkPath(published.chunks.back());

    std::optional<int> killed;
    if (point == EKillPoint::WhileDownloading) {
        // Its first request is held and the next one is answered at once, so the start after the
        // kill is not held up.
        server.setAnswers(held, {THttpAnswer::ok(fileBytes(published.chunks.back().filePath)).heldUntilReleased(),
                                    THttpAnswer::ok(fileBytes(published.chunks.back().filePath))});
        killed = bundle.runUntil({}, [&] { return server.heldCount() > 0; }, client.environment());
    } else {
        // The file the swap pauses after decides the kill point: notes.txt comes before the
        // executable is swapped, the executable itself after.
        const QString moved = point == EKillPoint::BetweenTwoFilesOfTheSwap ? "notes.txt" : EXECUTABLE;
        killed = bundle.runUntil({}, [&] { return bundle.readLog().contains("self-update swap paused after " + moved); },
            swapPausedAfter(moved));
    }
    ASSERT_EQ(killed, std::nullopt) << bundle.readLog().toStdString();
    // The killed launcher's held request is released, so it does not stay open on the server.
    server.releaseHeldRequests();
    EXPECT_TRUE(bundleExecutable() == (point == EKillPoint::AfterTheExecutableWasSwapped ? newBuild : oldBuild))
        << "the executable's path holds a complete build";
    // Every kill comes before the client's start.
    EXPECT_FALSE(client.started());

    EXPECT_EQ(runToTheEnd(), 0);
    expectClientStartedAndLaunchersGone();
    const QString log = bundle.readLog();
    EXPECT_TRUE(log.contains("Info: Version:  0.0.8  Thread:")) << log.toStdString();
    EXPECT_TRUE(bundleExecutable() == newBuild);
    EXPECT_EQ(fileBytes(bundleDirectory() + "/notes.txt"), "0.0.8\n");
    expectNoUpdateLeftovers();
}

INSTANTIATE_TEST_SUITE_P(Cases, SelfUpdateKilledTest,
    ::testing::Values(TKillCase {"whileDownloading", EKillPoint::WhileDownloading},
        TKillCase {"betweenTwoFilesOfTheSwap", EKillPoint::BetweenTwoFilesOfTheSwap},
        TKillCase {"afterTheExecutableWasSwapped", EKillPoint::AfterTheExecutableWasSwapped}),
    [](const ::testing::TestParamInfo<TKillCase>& info) { return std::string(info.param.name); });

// Everything in and below the directory, links not followed: path, owner, group, mode,
// size and modification time, one entry a line.
QStringList listingWithOwners(const QString& directory)
{
    QStringList paths {directory};
    QDirIterator entries(directory, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (entries.hasNext())
        paths.append(entries.next());
    QStringList listing;
    for (const QString& path : paths) {
        // lstat describes a link itself, not its target.
        struct stat status {};
        if (::lstat(QFile::encodeName(path).constData(), &status) != 0) {
            listing.append(path + " cannot be seen");
            continue;
        }
        // The mode is in octal, and the nanoseconds of the modification time catch a rewrite
        // within the same second.
        listing.append(QStringLiteral("%1 %2:%3 %4 %5 %6.%7")
                           .arg(path)
                           .arg(status.st_uid)
                           .arg(status.st_gid)
                           .arg(status.st_mode, 0, 8)
                           .arg(status.st_size)
                           .arg(status.st_mtim.tv_sec)
                           .arg(status.st_mtim.tv_nsec));
    }
    // Sorted, so the iterator's order cannot make two listings differ.
    listing.sort();
    return listing;
}

QString describeOtherUser()
{
    // Falls back to the bare id when no account has it.
    const passwd* account = ::getpwuid(TOtherUser::ID);
    return account ? QStringLiteral("%1 (user %2)").arg(QString::fromLocal8Bit(account->pw_name)).arg(TOtherUser::ID)
                   : QStringLiteral("user %1").arg(TOtherUser::ID);
}

// The phrase the launcher's warning ends with; it must appear once a run.
const QString ROOT_CHANGES_NOTHING = QStringLiteral("the machine's root changes nothing in it");

// The machine's root with a home of its own (sudo) runs a user's installation: whatever
// it wrote there would stay root's, and the owner's own updates would then fail on it.
enum class ERootStart { NewerLauncherPublished, ItsOwnVersionPublished, SkipSelfUpdate, RestartAfterAnUpdate };

struct TRootStartCase
{
    const char* name;
    ERootStart start;
};

void PrintTo(const TRootStartCase& c, std::ostream* os)
{
    *os << c.name;
}

class RootOnABundleOfAnotherUserTest : public SelfUpdateTest, public ::testing::WithParamInterface<TRootStartCase>
{
};

TEST_P(RootOnABundleOfAnotherUserTest, ChangesNothingInTheBundleAndStartsTheClient)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can hand a bundle to another user";
    const ERootStart start = GetParam().start;
    installLauncher("0.0.7", {{EXECUTABLE, oldBuild}});
    // ItsOwnVersionPublished publishes 0.0.7, the installed version; every other case publishes
    // 0.0.8 beside a new file.
    publishLauncher(start == ERootStart::ItsOwnVersionPublished ? "0.0.7" : "0.0.8",
        {{EXECUTABLE, newBuild}, {"share/extra.dat", "new in 0.0.8\n"}});
    serveConfiguration(THttpAnswer::ok(launcherConfiguration()));
    // What the owner's own launcher left for its clean-up and its next attempt.
    writeFile(bundleDirectory() + "/notes.old", "kept by the owner's last update");
    writeFile(bundleDirectory() + "/" + STAGING + "/" + EXECUTABLE, "staged by the owner's launcher");
    QStringList arguments;
    QProcessEnvironment extra = environment();
    if (start == ERootStart::SkipSelfUpdate || start == ERootStart::RestartAfterAnUpdate)
        arguments << "--skip-selfupdate";
    // The marker file and the environment variable make this start look like the one after an
    // update's restart.
    if (start == ERootStart::RestartAfterAnUpdate) {
        // As the process that restarted it after an update names its marker.
        const QString marker = TTestHome::applicationDataDirectory() + "/.selfupdate-restart";
        writeFile(marker, {});
        extra.insert("QUILLON_LAUNCHER_RESTART_MARKER", marker);
    }
    // Handed over after every file is written, so the whole bundle is the other user's.
    ASSERT_TRUE(TOtherUser::handOver(bundle.root()));
    const QStringList before = listingWithOwners(bundle.root());

    EXPECT_EQ(runToTheEnd(arguments, extra), 0);
    expectClientStartedAndLaunchersGone();
    // The owner, group, mode, size and modification time of every entry are unchanged, and no
    // entry came or went.
    EXPECT_EQ(listingWithOwners(bundle.root()), before);
    EXPECT_EQ(launcherChunkRequests(), 0);
    const QString log = bundle.readLog();
    // The warning is logged exactly once, whichever path the start took.
    EXPECT_EQ(log.count(ROOT_CHANGES_NOTHING), 1) << log.toStdString();
    EXPECT_TRUE(log.contains("Warning: self-update: the bundle " + QFileInfo(bundleDirectory()).canonicalFilePath() + " belongs to "
        + describeOtherUser() + ", and " + ROOT_CHANGES_NOTHING))
        << log.toStdString();
    EXPECT_TRUE(log.contains("onLauncherReadyForAction"));
}

INSTANTIATE_TEST_SUITE_P(Cases, RootOnABundleOfAnotherUserTest,
    ::testing::Values(TRootStartCase {"aNewerLauncherPublished", ERootStart::NewerLauncherPublished},
        TRootStartCase {"itsOwnVersionPublished", ERootStart::ItsOwnVersionPublished},
        TRootStartCase {"skipSelfUpdate", ERootStart::SkipSelfUpdate},
        TRootStartCase {"theRestartAfterAnUpdate", ERootStart::RestartAfterAnUpdate}),
    [](const ::testing::TestParamInfo<TRootStartCase>& info) { return std::string(info.param.name); });

// Those who only share a sign with root on a user's bundle: what they write is the
// bundle owner's own, so they keep updating.
enum class EBundleWriter { RootOnItsOwnBundleWithFilesOfAUser, TheUserOnItsOwnBundle, AUserNamespacesRootOnTheBundleOfTheUserOutside };

struct TBundleWriterCase
{
    const char* name;
    EBundleWriter writer;
};

void PrintTo(const TBundleWriterCase& c, std::ostream* os)
{
    *os << c.name;
}

class SelfUpdateByTheBundlesOwnerTest : public SelfUpdateTest, public ::testing::WithParamInterface<TBundleWriterCase>
{
};

TEST_P(SelfUpdateByTheBundlesOwnerTest, UpdatesTheBundle)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can hand a bundle to another user";
    const EBundleWriter writer = GetParam().writer;
    publishLauncher("0.0.8", {{EXECUTABLE, newBuild}, {"share/extra.dat", "new in 0.0.8\n"}});
    serveConfiguration(THttpAnswer::ok(launcherConfiguration()));
    // The bundle directory's owner, to whom share/ must belong after the update: root in the first
    // case, the other user in the others.
    uid_t owner = 0;
    if (writer == EBundleWriter::RootOnItsOwnBundleWithFilesOfAUser) {
        // A system-wide installation whose files a user was given: its directory decides.
        ASSERT_TRUE(TOtherUser::handOver(bundle.root()));
        // The files stay the user's while the bundle directory goes back to root.
        ASSERT_EQ(::chown(QFile::encodeName(bundleDirectory()).constData(), 0, 0), 0);
    } else {
        owner = TOtherUser::ID;
        ASSERT_TRUE(TOtherUser::handOver(TTestHome::root()));
        const QString unavailable = TOtherUser::whyUnavailable(bundle.executablePath());
        if (!unavailable.isEmpty())
            GTEST_SKIP() << unavailable.toStdString();
        QStringList prefix = TOtherUser::commandPrefix();
        if (writer == EBundleWriter::AUserNamespacesRootOnTheBundleOfTheUserOutside) {
            // unshare maps the user to root inside a new user namespace, so the launcher sees
            // itself as root on a bundle that is the user's outside.
            prefix << "unshare" << "--user" << "--map-root-user";
            // Probes the prefix with true first; mid gives a copy, so the probe adds nothing to
            // prefix.
            if (QProcess::execute(prefix.first(), prefix.mid(1) << "true") != 0)
                GTEST_SKIP() << "the other user cannot make a user namespace here";
        }
        bundle.setLauncherPrefix(prefix);
    }

    EXPECT_EQ(runToTheEnd(), 0);
    expectClientStartedAndLaunchersGone();
    const QString log = bundle.readLog(); // the restarted launcher's
    EXPECT_TRUE(log.contains("Info: Version:  0.0.8  Thread:")) << log.toStdString();
    EXPECT_TRUE(bundleExecutable() == newBuild);
    EXPECT_EQ(fileBytes(bundleDirectory() + "/share/extra.dat"), "new in 0.0.8\n");
    EXPECT_EQ(QFileInfo(bundleDirectory() + "/share").ownerId(), owner);
    expectMarkers(launcherPackage.packageJson, {});
    expectNoUpdateLeftovers();
}

INSTANTIATE_TEST_SUITE_P(Cases, SelfUpdateByTheBundlesOwnerTest,
    ::testing::Values(TBundleWriterCase {"rootOnItsOwnBundleWithFilesOfAUser", EBundleWriter::RootOnItsOwnBundleWithFilesOfAUser},
        TBundleWriterCase {"theUserOnItsOwnBundle", EBundleWriter::TheUserOnItsOwnBundle},
        TBundleWriterCase {"aUserNamespacesRootOnTheBundleOfTheUserOutside", EBundleWriter::AUserNamespacesRootOnTheBundleOfTheUserOutside}),
    [](const ::testing::TestParamInfo<TBundleWriterCase>& info) { return std::string(info.param.name); });

// What a root run of an earlier build left in a user's bundle does not heal by itself:
// the owner's update names it and the reason, until root removes it as the Linux page says.
TEST_F(SelfUpdateTest, WhatRootLeftInTheUsersBundleFailsTheUsersUpdateUntilRootRemovesIt)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can leave files of root in a bundle of another user";
    // Root's update to 0.0.8 added share/ and was killed in its next attempt's staging.
    installLauncher("0.0.8", {{EXECUTABLE, oldBuild}, {"share/extra.dat", "new in 0.0.8\n"}});
    publishLauncher("0.0.9", {{EXECUTABLE, laterBuild}, {"share/extra.dat", "new in 0.0.9\n"}});
    serveConfiguration(THttpAnswer::ok(launcherConfiguration()));
    ASSERT_TRUE(TOtherUser::handOver(TTestHome::root()));
    const QString unavailable = TOtherUser::whyUnavailable(bundle.executablePath());
    if (!unavailable.isEmpty())
        GTEST_SKIP() << unavailable.toStdString();
    writeFile(bundleDirectory() + "/" + STAGING + "/" + EXECUTABLE, "staged by root");
    writeFile(bundleDirectory() + "/" + LOCK_FILE, {});
    // Each path that root's earlier run would have written is given to root, while the files
    // around them stay the user's.
    for (const QString& path : {STAGING, STAGING + "/" + EXECUTABLE, LOCK_FILE, QStringLiteral("share"), QStringLiteral("share/extra.dat"),
             QStringLiteral("package.json"), EXECUTABLE})
        ASSERT_EQ(::chown(QFile::encodeName(bundleDirectory() + "/" + path).constData(), 0, 0), 0);
    bundle.setLauncherPrefix(TOtherUser::commandPrefix());

    const QString failed = "Critical: Updating Quillon Online failed: I/O error on file '" + bundleDirectory();
    QString log = startUntilTheClientRuns();
    // The first start fails on the staging directory it cannot clear.
    EXPECT_TRUE(log.contains(failed + "/" + STAGING + "': What an earlier update left cannot be removed.")) << log.toStdString();
    // Removed as root, so the next start gets further and fails on the next of root's files.
    ASSERT_TRUE(QDir(bundleDirectory() + "/" + STAGING).removeRecursively());
    log = startUntilTheClientRuns();
    EXPECT_TRUE(log.contains(failed + "/share/extra.dat': Permission denied")) << log.toStdString();
    EXPECT_TRUE(bundleExecutable() == oldBuild);

    // The mend as docs/linux.md gives it.
    const QString mend = QStringLiteral("rm -f \"$0/.selfupdate.lock\" && find \"$0\" -mindepth 1 -type d -user 0 -prune -exec rm -rf {} +");
    // sh takes the bundle directory as $0. The lock file goes, and find removes each directory
    // below the bundle owned by user 0, with -prune keeping it from descending into one it
    // removes.
    ASSERT_EQ(QProcess::execute("sh", {"-c", mend, bundleDirectory()}), 0);
    // Once root's files are gone, the owner's next start updates to 0.0.9.
    startOnceMore("0.0.9");
    EXPECT_TRUE(bundleExecutable() == laterBuild);
    EXPECT_EQ(fileBytes(bundleDirectory() + "/share/extra.dat"), "new in 0.0.9\n");
    expectMarkers(launcherPackage.packageJson, {});
    expectNoUpdateLeftovers();
}

}
