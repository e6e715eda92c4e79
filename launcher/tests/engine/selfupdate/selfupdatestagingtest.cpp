/*
 * Tests TSelfUpdateStaging, the directory inside the bundle where a new launcher version is built
 * and then swapped in. prepare seeds the staging directory from the installed files and keeps only
 * regular files that the user owns from an earlier attempt. swapIntoBundle moves staged files over
 * the bundle, backs up the executable, and leaves either the new package.json or a
 * partial-package.json holding the replaced configuration. removeSettledBackups, removeIfAbandoned
 * and removeLeftoversOfTheBackup remove leftovers once their newest ctime is old enough relative
 * to a given moment. Each fixture publishes real package configurations with TPublisher, and a
 * small tmpfs or a vfat partition provides a disk that fills up.
 */
#include "engine/configuration/launcherfilesystemhelper.h"
#include "engine/configuration/launchersettings.h"
#include "engine/configuration/packageconfigurationreader.h"
#include "engine/selfupdate/selfupdatestaging.h"
#include "publish/publisher.h"
#include "support/gamespartition.h"
#include "support/smalltmpfs.h"
#include "support/testfiles.h"
#include "support/testhome.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include <sys/stat.h>
#include <unistd.h>

using namespace korva::launcher;
using namespace korva::publish;
using namespace korva::testing;

namespace {

// The name used both as each publication's executable and as the executable file written into the
// bundle.
const QString EXECUTABLE = QStringLiteral("quillon-launcher");

// A swap where one file of the bundle cannot be removed (immutable); empty for none.
struct TSwapCase
{
    const char* name;
    // Path relative to the bundle that TearDown has to make mutable again.
    QString undeletable;
    // Thrown while the running executable is still in place.
    bool throws;
    // Bytes the bundle's executable holds after the swap.
    QByteArray executable;
    // True when package.json ends as the server's configuration; otherwise partial-package.json
    // holds the installed one.
    bool fullMarkerOfTheNewVersion;
};

void PrintTo(const TSwapCase& c, std::ostream* os)
{
    *os << c.name;
}

// Each test gets a fresh "swap-bundle" directory and a filesystem helper rooted at it.
class SelfUpdateStagingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        bundle = TTestHome::makeDirectory("swap-bundle");
        helper = std::make_shared<TLauncherFilesystemHelper>(bundle);
    }

    // Writes the given files into a source directory named after the version, publishes them with
    // 64 KiB raw chunks, and reads back the resulting package json. Two versions in one test
    // therefore use separate source and cdn directories.
    TPackageConfigurationReader publish(const QString& version, const QMap<QString, QByteArray>& files) const
    {
        const QString source = TTestHome::makeDirectory("swap-source-" + version);
        for (auto file = files.begin(); file != files.end(); ++file)
            writeFile(source + "/" + file.key(), file.value());
        TPublication publication;
        publication.source = source;
        publication.version = version;
        publication.executable = EXECUTABLE;
        const TPublishResult published
            = TPublisher(TPublishOptions {64 * 1024, EChunkStorage::Raw}).publish(publication, TTestHome::makeDirectory("swap-cdn-" + version));
        return TPackageConfigurationReader(published.packageJson, QByteArray(), QUrl("http://127.0.0.1/"), QUrl(), *helper->launcherSettings());
    }

    QString bundle;
    std::shared_ptr<TLauncherFilesystemHelper> helper;
};

// The staging's seeds are copies of the installed files: on a full disk the one that
// cannot be written is named with the system's reason, and no cut copy is left for the
// scan to take as a start.
TEST_F(SelfUpdateStagingTest, ASeedThatAFullDiskStopsNamesTheReasonAndLeavesNoCopy)
{
    // Mounts a small tmpfs over the bundle; the test is skipped where that cannot be done.
    const TSmallTmpfs disk(bundle, 1024);
    if (!disk.whyUnavailable().isEmpty())
        GTEST_SKIP() << "no tmpfs: " << disk.whyUnavailable().toStdString();
    const QMap<QString, QByteArray> installedFiles {{EXECUTABLE, QByteArray(300 * 1024, 'o')}, {"notes/readme.txt", QByteArray(5000, 'n')}};
    const TPackageConfigurationReader installed = publish("0.0.7", installedFiles);
    // Only the readme's bytes change ("n8"), while the executable is 300 KiB of other bytes, so a
    // seed copy of the installed files is needed.
    const TPackageConfigurationReader server = publish("0.0.8", {{EXECUTABLE, QByteArray(300 * 1024, 'p')}, {"notes/readme.txt", "n8"}});
    for (auto file = installedFiles.begin(); file != installedFiles.end(); ++file)
        writeFile(bundle + "/" + file.key(), file.value());
    const TSelfUpdateStaging staging(helper, QDir(bundle));
    const QString staged = staging.directory().absolutePath();
    // The staging directory is made before the disk is filled, so only the seed copy can fail.
    QDir().mkpath(staged);
    // Fills the rest of the disk, so the first seed that is written runs out of space.
    ASSERT_TRUE(fillTheFileSystem(bundle + "/filler"));

    std::string error;
    try {
        staging.prepare(installed, server);
    } catch (const std::runtime_error& thrown) {
        error = thrown.what();
    }
    // The message must name a file inside the staging directory and end with the system's ENOSPC
    // text; the path is escaped because it is matched as a regex.
    EXPECT_TRUE(QRegularExpression("^I/O error on file '" + QRegularExpression::escape(staged) + "/[^']+': No space left on device$")
                    .match(QString::fromStdString(error))
                    .hasMatch())
        << error;
    QStringList files;
    // Lists hidden and system files in every subdirectory as well; any entry here would be a cut
    // copy.
    for (QDirIterator entries(staged, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories); entries.hasNext();)
        files << entries.next();
    EXPECT_EQ(files, QStringList()) << "no cut copy";
}

// Where hard links fail (a games partition), the executable's backup is a copy: on a
// full disk it fails naming the backup and the system's reason, before anything of the
// running executable changes, and leaves no cut backup.
TEST_F(SelfUpdateStagingTest, AnExecutablesBackupThatAFullDiskStopsNamesTheReasonAndLeavesTheExecutable)
{
    // vfat has no hard links, so the executable's backup has to be a full copy, which the filled
    // disk then refuses.
    const TGamesPartition partition(TGamesPartition::EFileSystem::Vfat, bundle, 4);
    if (!partition.whyUnavailable().isEmpty())
        GTEST_SKIP() << "no games partition: " << partition.whyUnavailable().toStdString();
    const QByteArray oldBuild(300 * 1024, 'o');
    const TPackageConfigurationReader installed = publish("0.0.7", {{EXECUTABLE, oldBuild}});
    const TPackageConfigurationReader server = publish("0.0.8", {{EXECUTABLE, QByteArray(300 * 1024, 'p')}});
    writeFile(bundle + "/" + EXECUTABLE, oldBuild);
    writeFile(bundle + "/package.json", installed.rawPackageJsonData());
    const TSelfUpdateStaging staging(helper, QDir(bundle));
    const QString staged = staging.directory().absolutePath();
    // The staged files are what a finished prepare would leave.
    writeFile(staged + "/" + EXECUTABLE, QByteArray(300 * 1024, 'p'));
    writeFile(staged + "/package.json", server.rawPackageJsonData());
    ASSERT_TRUE(fillTheFileSystem(bundle + "/filler"));

    std::string error;
    try {
        staging.swapIntoBundle(server, {});
    } catch (const std::runtime_error& thrown) {
        error = thrown.what();
    }
    // fusefat answers a write on a full disk with EPERM.
    EXPECT_EQ(error, "I/O error on file '" + helper->getFileBackupPath(bundle + "/" + EXECUTABLE).toStdString() + "': Operation not permitted");
    EXPECT_TRUE(readFile(bundle + "/" + EXECUTABLE) == oldBuild);
    EXPECT_FALSE(QFileInfo::exists(helper->getFileBackupPath(bundle + "/" + EXECUTABLE)));
    // package.json has already become partial-package.json by the time the backup fails; entryList
    // sorts by name, which gives this order.
    EXPECT_EQ(QDir(bundle).entryList(QDir::Files | QDir::Hidden | QDir::System), (QStringList {"filler", "partial-package.json", EXECUTABLE}));
}

class SelfUpdateSwapTest : public SelfUpdateStagingTest, public ::testing::WithParamInterface<TSwapCase>
{
protected:
    // The immutable flag is cleared so that the test home can be removed.
    void TearDown() override
    {
        if (!GetParam().undeletable.isEmpty())
            setImmutable(bundle + "/" + GetParam().undeletable, false);
    }
};

TEST_P(SelfUpdateSwapTest, AFailureBeforeTheExecutableThrowsAndOneAfterItLeavesThePartialMarker)
{
    const TSwapCase& c = GetParam();
    // "notes" is a file here but a directory in 0.0.8, and old.txt is dropped from the new
    // version.
    const QMap<QString, QByteArray> installedFiles {{EXECUTABLE, "old launcher"}, {"notes", "n7"}, {"old.txt", "o7"}};
    const TPackageConfigurationReader installed = publish("0.0.7", installedFiles);
    const TPackageConfigurationReader server = publish("0.0.8", {{EXECUTABLE, "new launcher"}, {"notes/readme.txt", "n8"}});
    for (auto file = installedFiles.begin(); file != installedFiles.end(); ++file)
        writeFile(bundle + "/" + file.key(), file.value());
    writeFile(bundle + "/package.json", installed.rawPackageJsonData());
    // What a successful run leaves in the staging directory.
    const TSelfUpdateStaging staging(helper, QDir(bundle));
    const QString staged = staging.directory().absolutePath();
    writeFile(staged + "/" + EXECUTABLE, "new launcher");
    writeFile(staged + "/notes/readme.txt", "n8");
    writeFile(staged + "/package.json", server.rawPackageJsonData());
    // Collects the installed files whose relative path the server's configuration does not list,
    // such as old.txt.
    TFileInPackageVector filesToRemove;
    for (const TFileInPackage& file : installed.containedFiles()) {
        if (server.findFileByRelativePath(file.relativeLocalPath()) == server.containedFiles().end())
            filesToRemove.push_back(file);
    }
    // Setting the immutable flag needs support from the file system (and usually privileges);
    // without it the case is skipped.
    if (!c.undeletable.isEmpty() && !setImmutable(bundle + "/" + c.undeletable, true))
        GTEST_SKIP() << "the file system cannot make a file immutable";

    bool thrown = false;
    try {
        staging.swapIntoBundle(server, filesToRemove);
    } catch (const std::runtime_error&) {
        thrown = true;
    }
    // A "notes" file that cannot go blocks the new notes directory, so the swap throws before the
    // executable is replaced. An obsolete file that cannot go only leaves the partial marker
    // behind.
    EXPECT_EQ(thrown, c.throws);
    EXPECT_EQ(readFile(bundle + "/" + EXECUTABLE), c.executable);
    EXPECT_EQ(readFile(bundle + "/package.json"), c.fullMarkerOfTheNewVersion ? server.rawPackageJsonData() : QByteArray());
    // Otherwise the configuration being replaced, so that the next update rescans and removes.
    EXPECT_EQ(readFile(bundle + "/partial-package.json"), c.fullMarkerOfTheNewVersion ? QByteArray() : installed.rawPackageJsonData());
    // old.txt survives where the swap threw before removing it, or where it is the immutable file
    // itself.
    EXPECT_EQ(QFileInfo::exists(bundle + "/old.txt"), c.throws || c.undeletable == "old.txt");
}

INSTANTIATE_TEST_SUITE_P(Cases, SelfUpdateSwapTest,
    ::testing::Values(TSwapCase {"nothingFails", {}, false, "new launcher", true},
        // A file where the new version has a directory.
        TSwapCase {"whatStandsInTheWayCannotGo", "notes", true, "old launcher", false},
        TSwapCase {"anObsoleteFileCannotGo", "old.txt", false, "new launcher", false}),
    [](const ::testing::TestParamInfo<TSwapCase>& info) { return std::string(info.param.name); });

// What an earlier attempt may have left at one path of the staging directory, and what
// the path holds once the next attempt has prepared it: the staged bytes, the bundle's
// copy, or nothing (nullopt).
struct TLeftoverCase
{
    const char* name;
    // Relative to the staging directory.
    QString path;
    // False where the system does not allow it.
    std::function<bool(const QString& staged, const QString& elsewhere)> leave;
    // nullopt means the path must hold nothing at all, not even a dangling link.
    std::optional<QByteArray> prepared;
};

void PrintTo(const TLeftoverCase& c, std::ostream* os)
{
    *os << c.name;
}

// 0.0.8 adds data.bin, and "elsewhere" holds the one file that links planted by the cases point
// at.
class SelfUpdatePrepareTest : public SelfUpdateStagingTest, public ::testing::WithParamInterface<TLeftoverCase>
{
protected:
    void SetUp() override
    {
        SelfUpdateStagingTest::SetUp();
        installed = publish("0.0.7", {{EXECUTABLE, "old launcher"}, {"notes/readme.txt", "n7"}});
        server = publish("0.0.8", {{EXECUTABLE, "new launcher"}, {"notes/readme.txt", "n8"}, {"data.bin", "d8"}});
        writeFile(bundle + "/" + EXECUTABLE, "old launcher");
        writeFile(bundle + "/notes/readme.txt", "n7");
        writeFile(bundle + "/package.json", installed.rawPackageJsonData());
        elsewhere = TTestHome::makeDirectory("elsewhere");
        writeFile(elsewhere + "/readme.txt", "elsewhere");
    }

    // Elsewhere must keep exactly its one file with its text: nothing written through a link and
    // nothing added beside it.
    void expectNothingElsewhereTouched() const
    {
        EXPECT_EQ(readFile(elsewhere + "/readme.txt"), "elsewhere");
        EXPECT_EQ(QDir(elsewhere).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System), QStringList {"readme.txt"});
    }

    TPackageConfigurationReader installed;
    TPackageConfigurationReader server;
    QString elsewhere;
};

// lchown changes a link itself and never its target, and sets the group to the same value as the
// owner; without root it fails, and the case is skipped.
bool setOwner(const QString& path, uid_t owner)
{
    return ::lchown(QFile::encodeName(path).constData(), owner, owner) == 0;
}

// An owner other than the user running the test.
constexpr uid_t NOBODY = 65534;

TEST_P(SelfUpdatePrepareTest, KeepsOnlyTheOwnRegularFilesOfAnEarlierAttemptAndSeedsOnlyWhereNoneIs)
{
    const TLeftoverCase& c = GetParam();
    const TSelfUpdateStaging staging(helper, QDir(bundle));
    const QString staged = staging.directory().absolutePath() + "/" + c.path;
    // The parent is created first so that each leave function can put its entry in place.
    QDir().mkpath(QFileInfo(staged).absolutePath());
    if (c.leave && !c.leave(staged, elsewhere))
        GTEST_SKIP() << "the system does not allow what this case leaves (another owner needs root)";

    staging.prepare(installed, server);
    const QFileInfo prepared(staged);
    if (c.prepared) {
        EXPECT_TRUE(prepared.isFile() && !prepared.isSymLink()) << "a regular file of the staging directory itself";
        EXPECT_EQ(readFile(staged), *c.prepared);
        // The parent directory must not be a link either, or the regular file would lie outside
        // the staging directory.
        EXPECT_FALSE(QFileInfo(QFileInfo(staged).absolutePath()).isSymLink());
    } else {
        EXPECT_FALSE(prepared.exists() || prepared.isSymLink());
    }
    expectNothingElsewhereTouched();
}

// Only a regular file the user owns is kept ("half written"); a path left empty is seeded from the
// bundle ("n7"). Every other leftover is replaced by the bundle's copy, and unlisted or temporary
// files are removed.
INSTANTIATE_TEST_SUITE_P(Cases, SelfUpdatePrepareTest,
    ::testing::Values(
        TLeftoverCase {"anOwnRegularFile", "notes/readme.txt",
            [](const QString& staged, const QString&) {
                writeFile(staged, "half written");
                return true;
            },
            QByteArray("half written")},
        TLeftoverCase {"nothing", "notes/readme.txt", {}, QByteArray("n7")},
        TLeftoverCase {"aLinkToAFileElsewhere", "notes/readme.txt",
            [](const QString& staged, const QString& elsewhere) { return QFile::link(elsewhere + "/readme.txt", staged); }, QByteArray("n7")},
        TLeftoverCase {"aLinkedDirectory", "notes/readme.txt",
            [](const QString& staged, const QString& elsewhere) {
                const QString directory = QFileInfo(staged).absolutePath();
                return QDir(directory).removeRecursively() && QFile::link(elsewhere, directory);
            },
            QByteArray("n7")},
        TLeftoverCase {"aSecondNameOfAFileElsewhere", "notes/readme.txt",
            [](const QString& staged, const QString& elsewhere) {
                // A hard link makes a second name for the file elsewhere; keeping it would let a
                // staged write change that file.
                return ::link(QFile::encodeName(elsewhere + "/readme.txt").constData(), QFile::encodeName(staged).constData()) == 0;
            },
            QByteArray("n7")},
        TLeftoverCase {"aFileOfAnotherUser", "notes/readme.txt",
            [](const QString& staged, const QString&) {
                writeFile(staged, "n7 of another user");
                return setOwner(staged, NOBODY);
            },
            QByteArray("n7")},
        TLeftoverCase {"aDirectoryOfAnotherUser", "notes/readme.txt",
            [](const QString& staged, const QString&) {
                writeFile(staged, "n7 in a directory of another user");
                // Hands over the notes directory itself, not the file inside it.
                return setOwner(QFileInfo(staged).absolutePath(), NOBODY);
            },
            QByteArray("n7")},
        TLeftoverCase {"aPipe", "notes/readme.txt",
            [](const QString& staged, const QString&) { return ::mkfifo(QFile::encodeName(staged).constData(), 0600) == 0; },
            QByteArray("n7")},
        TLeftoverCase {"aDirectoryInAFilesPlace", "notes/readme.txt",
            [](const QString& staged, const QString&) {
                // Writing below the path turns notes/readme.txt into a directory.
                writeFile(staged + "/inner", "inner");
                return true;
            },
            QByteArray("n7")},
        TLeftoverCase {"aFileNoConfigurationLists", "notes/of-a-version-no-longer-published.txt",
            [](const QString& staged, const QString&) {
                writeFile(staged, "stale");
                return true;
            },
            std::nullopt},
        TLeftoverCase {"aTemporaryFileOfAKilledWriter", ".chunk-Ab12Cd",
            [](const QString& staged, const QString&) {
                writeFile(staged, "part of a chunk");
                return true;
            },
            std::nullopt}),
    [](const ::testing::TestParamInfo<TLeftoverCase>& info) { return std::string(info.param.name); });

// What stands at the staging directory's own place before an attempt, and whether the
// attempt keeps it.
struct TStagingPlaceCase
{
    // Receives the staging directory's path; returns false where the system refuses the setup.
    const char* name;
    std::function<bool(const QString& staging, const QString& elsewhere)> leave;
    // Whether the directory left by an earlier run is kept rather than replaced.
    bool kept;
};

void PrintTo(const TStagingPlaceCase& c, std::ostream* os)
{
    *os << c.name;
}

class SelfUpdateStagingPlaceTest : public SelfUpdateStagingTest, public ::testing::WithParamInterface<TStagingPlaceCase>
{
};

TEST_P(SelfUpdateStagingPlaceTest, AKeptStagingDirectoryTrustsNoMarkerOfTheInterruptedRun)
{
    const TStagingPlaceCase& c = GetParam();
    const TPackageConfigurationReader installed = publish("0.0.7", {{EXECUTABLE, "old launcher"}});
    const TPackageConfigurationReader server = publish("0.0.8", {{EXECUTABLE, "new launcher"}});
    writeFile(bundle + "/" + EXECUTABLE, "old launcher");
    writeFile(bundle + "/package.json", installed.rawPackageJsonData());
    writeFile(bundle + "/assets.json", R"({"version": "7"})");
    const QString elsewhere = TTestHome::makeDirectory("elsewhere");
    writeFile(elsewhere + "/package.json", "elsewhere");
    const TSelfUpdateStaging staging(helper, QDir(bundle));
    const QString path = staging.directory().absolutePath();
    // Only the case handing the directory to another owner can return false, when not run as root.
    if (c.leave && !c.leave(path, elsewhere))
        GTEST_SKIP() << "the system does not allow what this case leaves (another owner needs root)";

    staging.prepare(installed, server);
    ASSERT_TRUE(QFileInfo(path).isDir() && !QFileInfo(path).isSymLink());
    // Kept, the installed configuration is the partial marker, so that the run scans every
    // staged file whole; new, the markers are the bundle's.
    EXPECT_EQ(readFile(path + "/package.json"), c.kept ? QByteArray() : installed.rawPackageJsonData());
    EXPECT_EQ(readFile(path + "/partial-package.json"), c.kept ? installed.rawPackageJsonData() : QByteArray());
    // assets.json is taken from the bundle in both outcomes, even over the "8" that the
    // interrupted run left.
    EXPECT_EQ(readFile(path + "/assets.json"), R"({"version": "7"})");
    EXPECT_EQ(readFile(path + "/" + EXECUTABLE), "old launcher");
    EXPECT_EQ(readFile(elsewhere + "/package.json"), "elsewhere");
}

INSTANTIATE_TEST_SUITE_P(Cases, SelfUpdateStagingPlaceTest,
    ::testing::Values(TStagingPlaceCase {"nothing", {}, false},
        TStagingPlaceCase {"theOwnDirectoryOfAnInterruptedRun",
            [](const QString& staging, const QString&) {
                // A run that ended and was killed before its swap, after one that began.
                writeFile(staging + "/package.json", R"({"version": "0.0.8"})");
                // A marker of an older attempt that must not be trusted; after prepare the
                // installed configuration replaces it.
                writeFile(staging + "/partial-package.json", R"({"version": "0.0.6"})");
                writeFile(staging + "/assets.json", R"({"version": "8"})");
                return true;
            },
            true},
        TStagingPlaceCase {"aLinkToADirectoryElsewhere",
            [](const QString& staging, const QString& elsewhere) { return QFile::link(elsewhere, staging); }, false},
        TStagingPlaceCase {"aFile",
            [](const QString& staging, const QString&) {
                writeFile(staging, "a file");
                return true;
            },
            false},
        TStagingPlaceCase {"aDirectoryOfAnotherUser",
            [](const QString& staging, const QString&) {
                writeFile(staging + "/package.json", R"({"version": "0.0.8"})");
                // Owned by another user, the directory is not kept even though its contents look
                // like a run's own.
                return setOwner(staging, NOBODY);
            },
            false}),
    [](const ::testing::TestParamInfo<TStagingPlaceCase>& info) { return std::string(info.param.name); });

// The clean-up without the bundle lock, at moments after the files' last changes.
TEST_F(SelfUpdateStagingTest, WithoutTheLockOnlySettledOldFilesAndAStagingDirectoryUnchangedForADayGo)
{
    // Each *.old file and the staging directory are removed only once their ctime is at least the
    // given age before the passed moment; the boundary is inclusive.
    const TSelfUpdateStaging staging(helper, QDir(bundle));
    writeFile(bundle + "/a.old", "a");
    // Only a.old may go: the upper-case suffix, the hidden file, the directory and the file in a
    // subdirectory all stay.
    writeFile(bundle + "/b.OLD", "b");
    writeFile(bundle + "/.hidden.old", "h");
    QDir().mkpath(bundle + "/c.old");
    writeFile(bundle + "/sub/e.old", "e");
    const QString stagingPath = bundle + "/" + TSelfUpdateStaging::DIRECTORY_NAME;
    writeFile(stagingPath + "/quillon-launcher", "half an update");
    writeFile(stagingPath + "/deep/inside/file", "changed last");
    // The status of the deepest file changes once more, a second after everything else.
    const auto changeOf = [](const QString& path) {
        struct stat status {};
        ::lstat(QFile::encodeName(path).constData(), &status);
        return std::chrono::system_clock::from_time_t(status.st_ctime);
    };
    const QString deepest = stagingPath + "/deep/inside/file";
    // chmod updates the ctime; it is repeated for up to 5 s until the deepest file's ctime is a
    // full second newer than the directory's.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            ::chmod(QFile::encodeName(deepest).constData(), 0600);
            return changeOf(deepest) > changeOf(stagingPath);
        },
        5000));
    const auto backupChanged = changeOf(bundle + "/a.old");
    const auto lastChange = changeOf(deepest);

    // One second short of SETTLED_BACKUP_AGE keeps a.old, and exactly that age removes it.
    staging.removeSettledBackups(backupChanged + TSelfUpdateStaging::SETTLED_BACKUP_AGE - std::chrono::seconds(1));
    EXPECT_TRUE(QFileInfo::exists(bundle + "/a.old")) << "a swap or a restoration may still need it";
    staging.removeSettledBackups(backupChanged + TSelfUpdateStaging::SETTLED_BACKUP_AGE);
    EXPECT_FALSE(QFileInfo::exists(bundle + "/a.old"));
    EXPECT_TRUE(QFileInfo::exists(bundle + "/b.OLD"));
    EXPECT_TRUE(QFileInfo::exists(bundle + "/.hidden.old"));
    EXPECT_TRUE(QFileInfo(bundle + "/c.old").isDir());
    EXPECT_TRUE(QFileInfo::exists(bundle + "/sub/e.old"));

    // The age is counted from the newest change anywhere inside, so one second short still keeps
    // the whole tree.
    staging.removeIfAbandoned(lastChange + TSelfUpdateStaging::ABANDONED_STAGING_AGE - std::chrono::seconds(1));
    EXPECT_TRUE(QFileInfo::exists(deepest)) << "the change deep inside counts";
    staging.removeIfAbandoned(lastChange + TSelfUpdateStaging::ABANDONED_STAGING_AGE);
    EXPECT_FALSE(QFileInfo::exists(stagingPath));
}

// A copy of the executable for its backup (where no hard link can be made) that a kill
// cut: with the lock it goes at once, without it once it has settled; a file of the
// package of such a name stays.
TEST_F(SelfUpdateStagingTest, WhatACutBackupOfTheExecutableLeftGoesOnceNoUpdateCanStillBeWritingIt)
{
    const TSelfUpdateStaging staging(helper, QDir(bundle));
    // Deeper than the bundle directory, as an executable may lie.
    const QString executable = bundle + "/bin/" + EXECUTABLE;
    writeFile(executable, "the running launcher");
    // A cut backup copy is named after the executable plus ".old." and a suffix.
    const QString leftover = executable + ".old.c0ffee0123456789";
    const QString listed = executable + ".old.5d41402abc4b2a76";
    // Marks the one path the package itself lists; such a file is never taken for a leftover.
    const auto listing = [&](const QString& path) { return path == listed; };
    const auto changeOf = [](const QString& path) {
        struct stat status {};
        ::lstat(QFile::encodeName(path).constData(), &status);
        return std::chrono::system_clock::from_time_t(status.st_ctime);
    };
    const struct
    {
        const char* name;
        // Without the lock: that long after the leftover's last change.
        std::optional<std::chrono::seconds> settledFor;
        // With no moment passed, the caller holds the lock, so the leftover goes at once;
        // otherwise it goes only once SETTLED_BACKUP_AGE has passed since its last change.
        bool goes;
    } cases[] {
        {"with the lock", std::nullopt, true},
        {"without the lock, a second short of settled", TSelfUpdateStaging::SETTLED_BACKUP_AGE - std::chrono::seconds(1), false},
        {"without the lock, settled", TSelfUpdateStaging::SETTLED_BACKUP_AGE, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both files are rewritten every round, because the earlier round may have removed the
        // leftover and the settle time is measured from this write.
        writeFile(leftover, "half a copy");
        writeFile(listed, "a file of the package");

        if (c.settledFor)
            staging.removeLeftoversOfTheBackup(executable, listing, changeOf(leftover) + *c.settledFor);
        else
            staging.removeLeftoversOfTheBackup(executable, listing);

        EXPECT_EQ(QFileInfo::exists(leftover), !c.goes);
        EXPECT_EQ(readFile(listed), "a file of the package");
        EXPECT_EQ(readFile(executable), "the running launcher");
    }
}

}
