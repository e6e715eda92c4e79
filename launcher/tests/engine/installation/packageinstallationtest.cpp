/*
 * Tests TPackageInstallation against packages published into local directories and a scratch
 * package directory. The fixture gives each test its own package directory, a filesystem helper
 * whose settings allow no concurrent downloads, and a package. makeRun builds a run whose
 * downloadFinished, verificationFinished and diskAccessFailed signals feed counters and a failure
 * list. Work handed to the global thread pool is settled with settlePoolTasks before anything is
 * checked. The cases cover removals, a removal that fails, scans and their progress, runs ended
 * early, verification, and a package directory where the name probe cannot run.
 */
#include "engine/package/fileinpackage.h"
#include "engine/configuration/launcherfilesystemhelper.h"
#include "engine/configuration/launchersettings.h"
#include "engine/package/package.h"
#include "engine/configuration/packageconfigurationreader.h"
#include "engine/installation/packagedifference.h"
#include "engine/installation/packageinstallation.h"
#include "shared/codec/sha256.h"
#include "publish/publisher.h"
#include "support/messagecapture.h"
#include "support/testhome.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QMap>
#include <QRegularExpression>
#include <QThreadPool>

#include "support/testfiles.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

using namespace korva::launcher;
using namespace korva::publish;
using namespace korva::testing;

namespace {

// Lets the pool tasks end and their results reach this thread.
void settlePoolTasks()
{
    // Waiting comes first: a task still running could post a signal after the events had been
    // delivered. The explicit sendPostedEvents hands over signals that pool threads queued for
    // objects on this thread.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// Builds an entry from just a local path and the package.json URL, which is enough for the removal
// lists these tests build.
TFileInPackage entry(const QString& path)
{
    return TFileInPackage(QJsonObject {{"localfile", path}}, QUrl("https://cdn.example/p/package.json"));
}

class PackageInstallationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The test name keeps each test's directories apart, so files left by one test never reach
        // another.
        const QString name = QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name());
        root = TTestHome::makeDirectory("installation-" + name);
        directory = root + "/Quillon.app";
        QDir().mkpath(directory);
        // The configurations name a host that is not this machine: with no download
        // slot the runs here never send a request (the download has tests of its own).
        const QString executableDirectory = TTestHome::makeDirectory("installation-executable-" + name);
        writeFile(executableDirectory + "/launchersettings.ini", "[OPTIONS]\nmaxConcurrentDownloads=0\n");
        // The settings file is written before the helper is created from that directory.
        helper = std::make_shared<TLauncherFilesystemHelper>(executableDirectory);
        package = std::make_shared<TPackage>(1, QJsonObject {{"name", "Quillon"}}, QUrl("https://cdn.example/"));
    }

    // Counters and the failure list accumulate across runs, so a test that makes several runs
    // resets them itself.
    std::unique_ptr<TPackageInstallation> makeRun(EFileRemovalStrategy strategy = EFileRemovalStrategy::PropagateError)
    {
        auto run = std::make_unique<TPackageInstallation>(package, helper);
        run->setInstallationBaseDirectory(QDir(directory));
        run->setFileRemovalStrategy(strategy);
        QObject::connect(run.get(), &TPackageInstallation::downloadFinished, [this] { ++downloadsFinished; });
        QObject::connect(run.get(), &TPackageInstallation::verificationFinished, [this] { ++verificationsFinished; });
        QObject::connect(run.get(), &TPackageInstallation::diskAccessFailed, [this](const QString& message) { failures << message; });
        return run;
    }

    // Each call writes the files into a fresh numbered source directory and publishes it with raw
    // chunk storage into a matching cdn directory. It returns a reader over the resulting package
    // JSON.
    TPackageConfigurationReader publish(const QMap<QString, QByteArray>& files)
    {
        const QString source = QStringLiteral("%1/source-%2").arg(root).arg(++publications);
        for (auto file = files.begin(); file != files.end(); ++file)
            writeFile(source + "/" + file.key(), file.value());
        // Also creates the source for an empty map, where the loop above wrote nothing.
        QDir().mkpath(source);
        TPublishOptions options;
        options.storage = EChunkStorage::Raw;
        TPublication publication;
        publication.source = source;
        publication.version = QString::number(publications);
        // Only a package that contains bin/client names an executable.
        publication.executable = files.contains("bin/client") ? QStringLiteral("bin/client") : QString();
        const TPublishResult result
            = TPublisher(options).publish(publication, QStringLiteral("%1/cdn-%2").arg(root).arg(publications));
        return TPackageConfigurationReader(
            result.packageJson, QByteArray(), QUrl("https://cdn.example/p/package.json"), QUrl(), *helper->launcherSettings());
    }

    QString root;
    QString directory;
    // Numbers the source and cdn directories and doubles as the published version, so every
    // publication differs.
    int publications = 0;
    std::shared_ptr<TLauncherFilesystemHelper> helper;
    std::shared_ptr<TPackage> package;
    // Counts downloadFinished signals; the tests use it to tell whether a run reached its end.
    int downloadsFinished = 0;
    int verificationsFinished = 0;
    // Collects the message of each diskAccessFailed signal.
    QStringList failures;
};

TEST_F(PackageInstallationTest, NothingToFetchEndsTheDownloadAtOnceAfterTheRemovals)
{
    writeFile(directory + "/old/one.txt", "1");
    writeFile(directory + "/old/dir/inner.txt", "2");
    QDir().mkpath(directory + "/old/dir/deeper");
    writeFile(root + "/outside/kept.txt", "outside");
    // The link leads outside the package directory, so removing linked/kept.txt must not follow
    // it.
    ASSERT_TRUE(QFile::link(root + "/outside", directory + "/linked"));
    auto run = makeRun();
    // This second handler checks the order of steps: the removals must already be done when
    // downloadFinished fires.
    bool removedBeforeTheSignal = false;
    QObject::connect(run.get(), &TPackageInstallation::downloadFinished,
        [&] { removedBeforeTheSignal = !QFile::exists(directory + "/old/one.txt"); });

    TPackageDifference changes;
    // The list mixes a file, a non-empty directory, a path that does not exist and a path behind
    // the link. The missing path must not count as a failure.
    changes.filesToRemove = {entry("old/one.txt"), entry("old/dir"), entry("never/there.txt"), entry("linked/kept.txt")};
    run->onRequiredChangesComputedForInstallation(changes);

    EXPECT_EQ(downloadsFinished, 1) << "emitted before the call returns";
    EXPECT_TRUE(removedBeforeTheSignal);
    EXPECT_TRUE(run->isInstalledWithoutError());
    EXPECT_EQ(run->installationErrorReason(), EPackageDownloaderError::NoError);
    EXPECT_FALSE(QFileInfo::exists(directory + "/old/dir")) << "a directory goes with its contents";
    EXPECT_TRUE(failures.isEmpty());
    EXPECT_EQ(readFile(root + "/outside/kept.txt"), "outside") << "nothing is removed behind a linked directory";
}

TEST_F(PackageInstallationTest, AFileThatCannotBeRemovedEndsTheRunWithADiskAccessFailure)
{
    struct Case {
        const char* name;
        EFileRemovalStrategy strategy;
    };
    const std::vector<Case> cases {
        {"error propagated", EFileRemovalStrategy::PropagateError},
        // The backup move fails as well.
        {"moved to backup", EFileRemovalStrategy::MoveToBackup},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        failures.clear();
        downloadsFinished = 0;
        const QString stuck = directory + "/stuck.txt";
        writeFile(stuck, "stuck");
        writeFile(directory + "/later.txt", "later");
        // Making a file immutable can be refused, for example without the needed rights, and then
        // the case cannot run.
        if (!setImmutable(stuck, true))
            GTEST_SKIP() << "the file system cannot make a file undeletable";
        auto run = makeRun(test.strategy);

        TPackageDifference changes;
        changes.filesToRemove = {entry("stuck.txt"), entry("later.txt")};
        run->onRequiredChangesComputedForInstallation(changes);
        // The flag is cleared at once so the next case can rewrite the file and the directory can
        // be cleaned up.
        setImmutable(stuck, false);

        // Exactly one failure means the run stopped at stuck.txt and never went on to later.txt.
        ASSERT_EQ(failures.size(), 1);
        // Only PropagateError is checked for the exact text; the backup strategy reports its own
        // message.
        if (test.strategy == EFileRemovalStrategy::PropagateError) {
            EXPECT_EQ(failures[0], "Failed to delete file " + stuck);
        }
        EXPECT_EQ(downloadsFinished, 0);
        EXPECT_TRUE(QFile::exists(directory + "/later.txt")) << "the remaining entries stay untouched";
    }
}

TEST_F(PackageInstallationTest, ScanRemovesObsoleteFilesAndReportsItsProgress)
{
    // installed adds obsolete.txt to the kept files. server drops it and changes b.txt, so the
    // second case has one file to fetch and one to remove.
    const QMap<QString, QByteArray> kept {{"data/a.bin", pseudoRandomBytes(300000, 1)}, {"b.txt", "b"}};
    QMap<QString, QByteArray> old = kept;
    old.insert("obsolete.txt", "obsolete");
    const TPackageConfigurationReader installed = publish(old);
    QMap<QString, QByteArray> changed = kept;
    changed.insert("b.txt", "b, changed");
    const TPackageConfigurationReader server = publish(changed);

    struct Case {
        const char* name;
        const TPackageConfigurationReader* server;
        size_t filesToDownload;
    };
    const std::vector<Case> cases {
        {"nothing to fetch", &installed, 0},
        {"one file to fetch", &server, 1},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        downloadsFinished = 0;
        for (auto file = old.begin(); file != old.end(); ++file)
            writeFile(directory + "/" + file.key(), file.value());
        auto run = makeRun();
        std::mutex progressLock;
        std::vector<std::pair<TFileSize, TFileSize>> progress;
        // DirectConnection runs the handler on whichever thread emits, which may be a pool thread,
        // so the lock guards the vector.
        QObject::connect(run.get(), &TPackageInstallation::scanProgress, run.get(),
            [&](TFileSize examined, TFileSize total) {
                std::lock_guard<std::mutex> lock(progressLock);
                progress.emplace_back(examined, total);
            },
            Qt::DirectConnection);

        run->startScan(installed, *test.server, false);
        settlePoolTasks();

        EXPECT_EQ(run->filesToDownload().size(), test.filesToDownload);
        // With a file left to fetch and no download slot, the run never finishes. downloadFinished
        // comes only when nothing is fetched.
        EXPECT_EQ(downloadsFinished, test.filesToDownload == 0 ? 1 : 0);
        EXPECT_EQ(QFile::exists(directory + "/obsolete.txt"), test.server == &installed);
        ASSERT_FALSE(progress.empty());
        const TFileSize total = progress.back().second;
        // The examined count must never go down.
        for (size_t index = 1; index < progress.size(); ++index)
            EXPECT_LE(progress[index - 1].first, progress[index].first);
        // The total counts the local files at the new configuration's paths.
        TFileSize localBytes = 0;
        // For the server case the sum is 300000 for data/a.bin plus 1 for the local "b" = 300001.
        // For the installed case obsolete.txt adds 8, giving 300009.
        for (const TFileInPackage& file : test.server->containedFiles())
            localBytes += TFileSize(old.value(file.relativeLocalPath()).size());
        EXPECT_EQ(total, localBytes);
        EXPECT_EQ(progress.back().first, total);
    }
}

TEST_F(PackageInstallationTest, ARunDestroyedDuringItsScanLeavesNoTaskBehind)
{
    // Large enough that the scan is still cutting and moving when the run goes.
    const QByteArray first = pseudoRandomBytes(24 * 1024 * 1024, 3);
    // Two 24 MiB halves swapped between versions give the scan data to reuse at other offsets,
    // which keeps it busy well past the reset.
    const QByteArray second = pseudoRandomBytes(24 * 1024 * 1024, 4);
    const TPackageConfigurationReader installed = publish({{"game.bin", first + second}});
    const TPackageConfigurationReader server = publish({{"game.bin", second + first}});
    writeFile(directory + "/game.bin", first + second);

    auto run = makeRun();
    run->startScan(installed, server, false);
    // The run is destroyed straight after starting, while its tasks are still pending or running.
    run.reset();
    // The snapshot taken right after destruction must still match once the pool is idle. Any task
    // that outlived the run would have changed the file.
    const QByteArray afterDestruction = readFile(directory + "/game.bin");
    settlePoolTasks();

    EXPECT_TRUE(readFile(directory + "/game.bin") == afterDestruction) << "no task went on working in the package";
    EXPECT_EQ(downloadsFinished, 0);
    EXPECT_TRUE(failures.isEmpty());
}

// The chunks are submitted in the turn after their registration: a run cancelled or
// destroyed in between submits none of them.
TEST_F(PackageInstallationTest, ARunEndedBeforeItsChunksAreSubmittedSubmitsNone)
{
    // The same sequence runs once ending with cancel() and once by destroying the run.
    for (const bool cancelled : {true, false}) {
        SCOPED_TRACE(cancelled ? "cancelled" : "destroyed");
        const TPackageConfigurationReader server = publish({{"bin/client", "#!/bin/sh\n"}, {"data/world.dat", pseudoRandomBytes(5000, 1)}});
        auto run = makeRun();
        const TPackageDifference changes
            = run->FindDifferencesBetweenLocalPackageAndServerPackage(QDir(directory), helper, server, TPackageConfigurationReader(), false);
        ASSERT_EQ(changes.filesToDownload.size(), 2u);
        TMessageCapture capture;
        run->onRequiredChangesComputedForInstallation(changes);
        if (cancelled)
            run->cancel();
        else
            run.reset();
        settlePoolTasks();
        // sendPostedEvents skips deferred deletions unless they are asked for by type. Delivering
        // them here finishes any deleteLater cleanup before the log is checked.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // A chunk submission would log "start download of"; none may appear.
        EXPECT_TRUE(capture.matching(QRegularExpression("^start download of")).isEmpty());
        EXPECT_EQ(downloadsFinished, 0);
        EXPECT_TRUE(failures.isEmpty());
    }
}

TEST_F(PackageInstallationTest, VerificationChecksEveryFileUnlessItIsSkipped)
{
    // The set includes an empty file and a 40000-byte binary in a subdirectory, so verification
    // meets a zero-length file and a nested path.
    const QMap<QString, QByteArray> files {{"a.txt", "alpha"}, {"empty.dat", QByteArray()}, {"data/b.bin", pseudoRandomBytes(40000, 2)}};
    const TPackageConfigurationReader configuration = publish(files);
    const TPackageConfigurationReader noFiles = publish({});

    struct Case {
        const char* name;
        const TPackageConfigurationReader* configuration;
        bool forced;
        QString damagedPath; // removed, or given other bytes of the same size
        bool remove;
        bool result;
    };
    const std::vector<Case> cases {
        {"skipped", &configuration, false, "a.txt", true, true},
        {"all present", &configuration, true, {}, false, true},
        {"no files", &noFiles, true, {}, false, true},
        {"a file missing", &configuration, true, "data/b.bin", true, false},
        {"same size, other bytes", &configuration, true, "a.txt", false, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        verificationsFinished = 0;
        // Each case starts from a freshly written copy of every file.
        QDir(directory).removeRecursively();
        for (auto file = files.begin(); file != files.end(); ++file)
            writeFile(directory + "/" + file.key(), file.value());
        if (!test.damagedPath.isEmpty()) {
            if (test.remove)
                QFile::remove(directory + "/" + test.damagedPath);
            else
                writeFile(directory + "/" + test.damagedPath, QByteArray(files.value(test.damagedPath).size(), 'x'));
        }
        auto run = makeRun();

        // An unforced run skips checking: the "skipped" case passes even with a.txt removed.
        run->verify(*test.configuration, test.forced);
        if (!test.forced) {
            EXPECT_EQ(verificationsFinished, 1) << "a skipped verification ends before verify returns";
        }
        settlePoolTasks();

        EXPECT_EQ(verificationsFinished, 1);
        EXPECT_EQ(run->isInstalledWithoutError(), test.result);
        // A failed check must report VerificationFailed, not a generic error.
        EXPECT_EQ(run->installationErrorReason(),
            test.result ? EPackageDownloaderError::NoError : EPackageDownloaderError::VerificationFailed);
    }
}

// A package directory that takes no probe (immutable here) can tell neither twins nor a
// rename: the twins fail the run as a file that cannot be saved, naming both and the
// system's reason; the renamed file is kept rather than removed as obsolete.
TEST_F(PackageInstallationTest, WhereTheNameProbeCannotRunTwinsFailTheRunAndARenamedFileIsKept)
{
    const TPackageConfigurationReader twins = publish({{"data/Readme.txt", "lower"}, {"data/README.txt", "upper"}});
    const TPackageConfigurationReader before = publish({{"data/readme.txt", "same"}});
    const TPackageConfigurationReader renamed = publish({{"Data/README.txt", "same"}});
    writeFile(directory + "/data/readme.txt", "same");
    // The destructor clears the flag on every way out of the test, including the skip and failed
    // assertions.
    const struct TImmutableFlag {
        QString path;
        bool set;
        ~TImmutableFlag() { setImmutable(path, false); }
    } flag {directory, setImmutable(directory, true)};
    if (!flag.set)
        GTEST_SKIP() << "the file system cannot make a directory immutable";
    // The probe file name ends in eight hex digits, and the system refuses to create it in the
    // immutable directory.
    const QString reason = QRegularExpression::escape(directory) + "/\\.name-probe-[0-9a-f]{8}: Operation not permitted";
    TMessageCapture capture;

    auto twinsRun = makeRun();
    // An empty installed configuration makes every published file new, so the twins are both
    // compared.
    twinsRun->startScan(TPackageConfigurationReader(), twins, false);
    settlePoolTasks();
    // The run still ends with exactly one downloadFinished, carrying the error instead of a
    // download.
    EXPECT_EQ(downloadsFinished, 1);
    EXPECT_EQ(twinsRun->installationErrorReason(), EPackageDownloaderError::SavingFailed);
    // The names appear in the order README before Readme, as uppercase sorts first.
    EXPECT_TRUE(QRegularExpression("^data/README.txt and data/Readme.txt may be one file on this file system: " + reason + "$")
                    .match(twinsRun->installationErrorText())
                    .hasMatch())
        << twinsRun->installationErrorText().toStdString();
    // Besides the run's error text, exactly one log line states the doubt with the same system
    // reason.
    EXPECT_EQ(capture.matching(QRegularExpression("^cannot tell whether the file system of " + QRegularExpression::escape(directory)
                                   + " takes data/README.txt and data/Readme.txt for one file: " + reason + "$"))
                  .size(),
        1)
        << capture.messages().join('\n').toStdString();

    auto renameRun = makeRun();
    renameRun->startScan(before, renamed, false);
    settlePoolTasks();
    // The old lowercase path is not scheduled for removal, because it may be the same file as the
    // renamed one.
    EXPECT_TRUE(renameRun->filesToRemove().empty());
    EXPECT_EQ(readFile(directory + "/data/readme.txt"), "same");
    // The keep decision is logged once with the probe's reason.
    EXPECT_EQ(capture.matching(QRegularExpression("^keeping data/readme.txt - cannot tell whether the file system of "
                                   + QRegularExpression::escape(directory) + " takes it for Data/README.txt - " + reason + "$"))
                  .size(),
        1)
        << capture.messages().join('\n').toStdString();
}

}
