/*
 * Tests TLauncherSelfUpdater's version check and clean-up, and TSelfUpdateLock, each in a fresh
 * bundle directory. The clean-up runs against every state of the bundle's lock: free, held by an
 * update, on NFS, without locks, and undecidable. For each state the test checks which files go
 * and which messages are logged. The lock tests check exclusion between two opens of one file,
 * that a started child keeps no part of the lock, the deferred wait after a restart, and that a
 * link at the lock file's name is refused.
 */
#include "engine/configuration/launcherfilesystemhelper.h"
#include "engine/configuration/launchersettings.h"
#include "engine/configuration/packageconfigurationreader.h"
#include "engine/selfupdate/launcherselfupdater.h"
#include "engine/selfupdate/selfupdatelock.h"
#include "engine/selfupdate/selfupdatestaging.h"
#include "support/filelockanswer.h"
#include "support/messagecapture.h"
#include "support/otheruser.h"
#include "support/testfiles.h"
#include "support/testhome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QCoreApplication>
#include <QObject>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <stdexcept>

using namespace korva::launcher;
using namespace korva::testing;

namespace {

class LauncherSelfUpdaterTest : public ::testing::Test
{
protected:
    // Each test gets its own bundle and a filesystem helper rooted there.
    void SetUp() override
    {
        bundle = TTestHome::makeDirectory("selfupdater-bundle");
        helper = std::make_shared<TLauncherFilesystemHelper>(bundle);
    }

    QString bundle;
    std::shared_ptr<TLauncherFilesystemHelper> helper;
};

TEST_F(LauncherSelfUpdaterTest, TheLauncherIsCurrentOnlyForExactlyItsOwnVersionText)
{
    // The version cases below are written for this launcher version, and the assert stops them if
    // that version changes.
    ASSERT_EQ(LAUNCHER_VERSION, "0.0.7");
    const TLauncherSelfUpdater updater(helper);
    // Without a configuration the launcher counts as current.
    EXPECT_TRUE(updater.isLauncherToDate(nullptr));
    // Only the exact text matches: newer, older, trailing-space and placeholder versions all count
    // as not current.
    const std::vector<std::pair<std::optional<QString>, bool>> cases {
        {QString("0.0.7"), true}, {QString("0.0.8"), false}, {QString("0.0.6"), false}, {QString("0.0.7 "), false}, {QString("?"), false},
        {std::nullopt, false}, // no version: "?"
    };
    for (const auto& [version, current] : cases) {
        QJsonObject document {{"executable", "quillon-launcher"}};
        if (version)
            document.insert("version", *version);
        const TPackageConfigurationReader configuration(
            QJsonDocument(document).toJson(), QByteArray(), QUrl("http://127.0.0.1/"), QUrl(), *helper->launcherSettings());
        // Each document must initialise, so a wrong result can come only from the version
        // comparison.
        ASSERT_TRUE(configuration.initializedSuccessfully());
        EXPECT_EQ(updater.isLauncherToDate(&configuration), current) << configuration.packageVersion().toStdString();
    }
}

// How the bundle's lock stands for the clean-up.
enum class EBundleLock
{
    Free,
    LockedByAnUpdate,
    // NFS, where an exclusive lock needs a descriptor open for writing.
    OnNfs,
    // A file system that cannot lock at all.
    WithoutLocks,
    // A lock file of another owner that this user can open only for reading, on NFS.
    CannotTell,
};

// The clean-up with a launcher that knows itself current or not, and with the bundle's
// lock in each of its states.
struct TCleanUpCase
{
    const char* name;
    bool launcherIsPublishedVersion;
    EBundleLock lock;
    bool oldFileGoes;
    bool stagingGoes;
    // The reason that a warning names with the lock file, where the lock cannot be
    // used; empty for none.
    QString warning;
    // The line that tells why the clean-up leaves what it leaves; empty for none.
    QString info;
};

// gtest prints a parameter with PrintTo; only the case name is shown.
void PrintTo(const TCleanUpCase& c, std::ostream* os)
{
    *os << c.name;
}

class LauncherSelfUpdaterCleanUpTest : public LauncherSelfUpdaterTest, public ::testing::WithParamInterface<TCleanUpCase>
{
protected:
    // Clears the immutable flag that the CannotTell case may set, so the lock file does not stay
    // immutable after the test.
    void TearDown() override { setImmutable(bundle + "/" + TSelfUpdateLock::FILE_NAME, false); }
};

TEST_P(LauncherSelfUpdaterCleanUpTest, DeletesOnlyOldFilesDirectlyInTheBundleAndAStagingDirectoryOfNoFurtherUse)
{
    const TCleanUpCase& c = GetParam();
    // Only a.old is a candidate: b.OLD differs in case, c.old is a directory, and sub/e.old is not
    // directly in the bundle.
    writeFile(bundle + "/a.old", "a");
    writeFile(bundle + "/b.OLD", "b");
    QDir().mkpath(bundle + "/c.old");
    writeFile(bundle + "/sub/e.old", "e");
    writeFile(bundle + "/" + TSelfUpdateStaging::DIRECTORY_NAME + "/quillon-launcher", "half an update");
    // Made for every case but taken only for LockedByAnUpdate, where it stays held across the
    // clean-up.
    TSelfUpdateLock update {QDir(bundle)};
    std::optional<TFileLockAnswer> answer;
    switch (c.lock) {
    case EBundleLock::Free:
        break;
    case EBundleLock::LockedByAnUpdate:
        ASSERT_EQ(update.tryTake(), TSelfUpdateLock::ETake::Taken);
        break;
    case EBundleLock::OnNfs:
        answer.emplace(TFileLockAnswer::nfs());
        break;
    case EBundleLock::WithoutLocks:
        answer.emplace(TFileLockAnswer::failing(ENOLCK));
        break;
    case EBundleLock::CannotTell: {
        // Root is kept from writing it by the immutable flag.
        const QString lockFile = bundle + "/" + TSelfUpdateLock::FILE_NAME;
        writeFile(lockFile, {});
        // If any of the three steps fails, the case is skipped rather than run on a lock file this
        // user could still write.
        if (::geteuid() != 0 || ::chown(QFile::encodeName(lockFile).constData(), TOtherUser::ID, TOtherUser::ID) != 0
            || !setImmutable(lockFile, true))
            GTEST_SKIP() << "only root can make a file of another user, on a file system that can make it immutable";
        answer.emplace(TFileLockAnswer::nfs());
        break;
    }
    }
    // Capturing starts here, so only the clean-up's messages are counted.
    const TMessageCapture capture;

    TLauncherSelfUpdater(helper).cleanupOldLauncherVersion(c.launcherIsPublishedVersion);
    EXPECT_EQ(QFileInfo::exists(bundle + "/a.old"), !c.oldFileGoes);
    EXPECT_TRUE(QFileInfo::exists(bundle + "/b.OLD"));
    EXPECT_TRUE(QFileInfo(bundle + "/c.old").isDir());
    EXPECT_TRUE(QFileInfo::exists(bundle + "/sub/e.old"));
    EXPECT_EQ(QFileInfo::exists(bundle + "/" + TSelfUpdateStaging::DIRECTORY_NAME), !c.stagingGoes);
    // The lock file must survive every case, including the one where it was created by a
    // successful take.
    EXPECT_TRUE(QFileInfo(bundle + "/" + TSelfUpdateLock::FILE_NAME).isFile()) << "the lock file is no left-over";
    const std::string log = capture.messages().join('\n').toStdString();
    const QStringList warnings = capture.messages(QtWarningMsg);
    // Exactly one warning where the lock cannot be used, and it must name the lock file's full
    // path and the reason.
    EXPECT_EQ(warnings.size(), c.warning.isEmpty() ? 0 : 1) << log;
    if (!c.warning.isEmpty() && !warnings.isEmpty()) {
        EXPECT_TRUE(warnings.first().contains(bundle + "/" + TSelfUpdateLock::FILE_NAME) && warnings.first().contains(c.warning)) << log;
    }
    if (!c.info.isEmpty()) {
        EXPECT_EQ(capture.matching(c.info).size(), 1) << log;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, LauncherSelfUpdaterCleanUpTest,
    ::testing::Values(TCleanUpCase {"thePublishedVersion", true, EBundleLock::Free, true, true, {}, {}},
        // Offline, with --skip-selfupdate, or without the launcher package's document.
        TCleanUpCase {"notKnownToBeCurrent", false, EBundleLock::Free, true, false, {}, {}},
        TCleanUpCase {"whileAnotherLauncherUpdates", true, EBundleLock::LockedByAnUpdate, false, false, {},
            "another launcher is updating"},
        TCleanUpCase {"onNfs", true, EBundleLock::OnNfs, true, true, {}, {}},
        // What another launcher's update or confirmation may still use stays: both are
        // younger than their ages.
        TCleanUpCase {"withoutLocks", true, EBundleLock::WithoutLocks, false, false, "No locks available", "stays until it is 10 minutes old"},
        TCleanUpCase {"whenItCannotBeTold", true, EBundleLock::CannotTell, false, false, "Bad file descriptor",
            "cannot tell whether another launcher is updating"}),
    [](const ::testing::TestParamInfo<TCleanUpCase>& info) { return std::string(info.param.name); });

TEST_F(LauncherSelfUpdaterTest, AfterItsOwnRestartTheCleanUpWaitsUntilTheOldProcessLetsTheLockGo)
{
    QObject context;
    for (const bool letGo : {true, false}) {
        SCOPED_TRACE(letGo ? "the old process ends" : "the old process hangs");
        // Stands in for the old process, holding the lock until it is reset.
        auto oldProcess = std::make_unique<TSelfUpdateLock>(QDir(bundle));
        ASSERT_EQ(oldProcess->tryTake(), TSelfUpdateLock::ETake::Taken);
        bool stillHeld = false;
        bool called = false;
        // When the old process ends, the wait is the full restart wait; when it hangs, the wait is
        // 300 ms, after which the callback still runs with the lock held.
        TSelfUpdateLock::waitUntilFree(QDir(bundle), letGo ? TSelfUpdateLock::RESTART_WAIT_MS : 300, &context, [&] {
            TSelfUpdateLock lock {QDir(bundle)};
            stillHeld = lock.tryTake() == TSelfUpdateLock::ETake::Held;
            called = true;
        });
        // The callback does not run before control returns to the event loop.
        EXPECT_FALSE(called) << "from the event loop";
        if (letGo) {
            QTest::qWait(300);
            EXPECT_FALSE(called) << "not while the lock is held";
            oldProcess.reset();
        }
        EXPECT_TRUE(QTest::qWaitFor([&] { return called; }, 30000));
        // stillHeld tells whether the callback ran after the release or after the timeout.
        EXPECT_EQ(stillHeld, !letGo);
    }
}

TEST_F(LauncherSelfUpdaterTest, TheLockExcludesEveryOtherOpenUntilItIsReleasedAndNoChildInheritsIt)
{
    TSelfUpdateLock first {QDir(bundle)};
    TSelfUpdateLock second {QDir(bundle)};
    ASSERT_EQ(first.tryTake(), TSelfUpdateLock::ETake::Taken);
    // A second open in the same process is refused, so the lock belongs to each open of the file,
    // not to the process.
    EXPECT_EQ(second.tryTake(), TSelfUpdateLock::ETake::Held) << "held by another open of the same file";

    // A process started while the lock is held keeps nothing of it.
    QProcess child;
    child.start("/bin/sleep", {"30"});
    ASSERT_TRUE(child.waitForStarted());
    // Released while the child still runs: if the child had inherited the lock, the next take
    // would report Held.
    first.release();
    EXPECT_EQ(second.tryTake(), TSelfUpdateLock::ETake::Taken);
    child.kill();
    child.waitForFinished();
}

TEST_F(LauncherSelfUpdaterTest, ALockFileThatCannotBeMadeFailsNamingIt)
{
    const QString path = bundle + "/" + TSelfUpdateLock::FILE_NAME;
    const QString elsewhere = TTestHome::makeDirectory("elsewhere") + "/lock";
    // The lock file's name is a link to a path that does not exist in another directory.
    ASSERT_TRUE(QFile::link(elsewhere, path));
    try {
        TSelfUpdateLock lock {QDir(bundle)};
        lock.tryTake();
        FAIL() << "a link in the lock file's place was followed";
    } catch (const std::runtime_error& error) {
        // The error must name the lock path in the bundle, not the target of the link.
        EXPECT_TRUE(QString::fromUtf8(error.what()).startsWith("I/O error on file '" + path + "'")) << error.what();
    }
    // Nothing was created through the link.
    EXPECT_FALSE(QFileInfo::exists(elsewhere));
}

}
