// The installation manager's runs against the test server: the order of its signals
// and funnel events, the markers, the status and the patched flag after each kind of end.

#include "engine/configuration/launcherfilesystemhelper.h"
#include "engine/configuration/launchersettings.h"
#include "engine/configuration/packageconfigurationreader.h"
#include "engine/installation/funnelsink.h"
#include "engine/installation/installationmanager.h"
#include "engine/installation/packageinstallation.h"
#include "engine/package/package.h"
#include "engine/package/packagebuild.h"
#include "publish/publisher.h"
#include "support/httptestserver.h"
#include "support/messagecapture.h"
#include "support/testfiles.h"
#include "support/testhome.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

using namespace korva::launcher;
using namespace korva::publish;
using namespace korva::testing;

namespace {

// Upper bound for every qWaitFor in these tests. qWaitFor returns as soon as its condition holds,
// so the bound only matters when a run never reaches the awaited state.
constexpr int GENEROUS_WAIT_MS = 120000;
// Entries that the slots connected in setUpWith append to events. The funnel ones are "funnel "
// followed by the step name that the sink receives, so DOWNLOADED and VERIFIED must keep exactly
// that prefix.
const QString FINISHED = QStringLiteral("finished");
const QString ALL_FINISHED = QStringLiteral("all finished");
const QString DOWNLOADED = QStringLiteral("funnel launcher_downloaded");
const QString VERIFIED = QStringLiteral("funnel launcher_verified");

// Two files per client: a small script named as the publication's executable and a 200000-byte
// data file whose bytes come from the seed. The comparisons further down rely on the same seed
// giving the same bytes each time.
QMap<QString, QByteArray> clientFiles(std::uint64_t seed)
{
    return {{"bin/client", "#!/bin/sh\n"}, {"data/world.dat", pseudoRandomBytes(200000, seed)}};
}

class InstallationManagerRunTest : public ::testing::Test
{
protected:
    // Called by each test instead of a SetUp override because skipVerification has to be in
    // launchersettings.ini before the helper is built on that directory. The server, the ini, the
    // helper, a wiped packages directory and the manager come in that order, and the sink and
    // signal connections are added last.
    void setUpWith(bool skipVerification)
    {
        root = TTestHome::makeDirectory("runs");
        served = root + "/served";
        QDir().mkpath(served);
        // Anything published under served becomes reachable at server.url("/<relative path>"),
        // which is how publish and the chunk paths further down address it.
        server.serveDirectory(served);
        const QString executableDirectory = root + "/executable";
        writeFile(executableDirectory + "/launchersettings.ini",
            QStringLiteral("[DIRECTORIES]\npackages=packages\n[OPTIONS]\nmaxConcurrentDownloads=4\nskipVerification=%1\n")
                .arg(skipVerification ? "true" : "false")
                .toUtf8());
        helper = std::make_shared<TLauncherFilesystemHelper>(executableDirectory);
        // Starts each test with no installed package, so no marker or file from earlier is seen by
        // determineInstallationStatus or by the file checks.
        QDir(helper->getOrCreatePackagesDirectory().absolutePath()).removeRecursively();
        // The manager has no Qt parent and is held by a unique_ptr, so TearDown and the
        // destruction test decide exactly when it goes.
        manager = std::make_unique<TInstallationManager>(nullptr, helper);
        // The sink records each funnel step and checks that it arrives with the first-time key
        // mapped to that step. A step missing from the map is compared against a
        // default-constructed QString.
        TFunnelSink::install([this](const QString& step, const QString& firstTimeKey) {
            events << "funnel " + step;
            const QMap<QString, QString> keys {
                {"launcher_downloaded", "FunnelFinishedDownloadingFirst"}, {"launcher_verified", "FunnelFinished_VerifyingFirst"}};
            EXPECT_EQ(firstTimeKey, keys.value(step));
        });
        // The package name is recorded so that runs of different packages can be told apart in
        // events.
        QObject::connect(manager.get(), &TInstallationManager::installationOrUpdateStarted,
            [this](const TPackageInstallation& run) { events << "started " + run.packageBeingInstalled()->packageName(); });
        // One reason is recorded per finished run, in the same order as the FINISHED entries, so
        // reasons has one element for each run that ended with the signal.
        QObject::connect(manager.get(), &TInstallationManager::installationOrUpdateFinished, [this](const TPackageInstallation& run) {
            events << FINISHED;
            reasons << run.installationErrorReason();
        });
        QObject::connect(manager.get(), &TInstallationManager::allStartedUpdatesFinished, [this] { events << ALL_FINISHED; });
        // Disk failures are kept apart from events; the table test expects none.
        QObject::connect(manager.get(), &TInstallationManager::diskAccessFailed, [this](const QString& message) { failures << message; });
    }

    // The manager goes first, while the lists its slots append to still exist. The sink is then
    // cleared so that it no longer calls a lambda holding this fixture.
    void TearDown() override
    {
        manager.reset();
        TFunnelSink::install(nullptr);
    }

    // A package with id 1 and a single linux/x86_64 build pointing at the server root.
    // directoryName defaults to the name; giving a second package an existing name here makes two
    // packages share one install directory.
    std::shared_ptr<TPackage> makePackage(const QString& name, const QString& directoryName = {})
    {
        const QJsonObject build {{"os", "linux"}, {"architecture", "x86_64"}};
        return std::make_shared<TPackage>(1,
            QJsonObject {{"name", name}, {"directoryname", directoryName.isEmpty() ? name : directoryName}, {"builds", QJsonArray {build}}},
            server.url("/"));
    }

    // Publishes the files under served/<name>-<version> and attaches the configuration.
    TPublishResult publish(const std::shared_ptr<TPackage>& package, const QMap<QString, QByteArray>& files, const QString& version)
    {
        // The source directory is distinct per package and version, so publishing version 2 writes
        // fresh files instead of mixing in version 1's.
        const QString source = root + "/source-" + package->packageName() + "-" + version;
        for (auto file = files.begin(); file != files.end(); ++file)
            writeFile(source + "/" + file.key(), file.value());
        // Raw chunks of 64 KiB, which is smaller than the 200000-byte data file.
        TPublishOptions options {64 * 1024, EChunkStorage::Raw};
        TPublication publication;
        publication.source = source;
        publication.version = version;
        publication.executable = "bin/client";
        const QString directory = package->packageName() + "-" + version;
        // The result lands in served/<name>-<version>. The build then gets a configuration reader
        // over its packageJson, based at that URL. Publishing again replaces the reader, so the
        // last version published is the one the manager is offered.
        const TPublishResult result = TPublisher(options).publish(publication, served + "/" + directory);
        package->findBuildMatchingLocalArchitectureAndOS()->setPackageConfiguration(std::make_unique<TPackageConfigurationReader>(
            result.packageJson, QByteArray(), server.url("/" + directory), QUrl(), *helper->launcherSettings()));
        return result;
    }

    QString directoryOf(const std::shared_ptr<TPackage>& package) const
    {
        return manager->getPackageDirectory(package).absolutePath();
    }

    // What an earlier run would have left: the files and the full-installation marker.
    void installDirectly(const std::shared_ptr<TPackage>& package, const QMap<QString, QByteArray>& files, const QByteArray& packageJson)
    {
        // Writes the client's files where the manager installs the package, then package.json with
        // the published json, the full-installation marker the table test compares against.
        for (auto file = files.begin(); file != files.end(); ++file)
            writeFile(directoryOf(package) + "/" + file.key(), file.value());
        writeFile(directoryOf(package) + "/package.json", packageJson);
    }

    // Starts the first installation of a package whose chunk answers the server holds
    // until released; true once the run waits for one of them.
    bool startARunWhoseChunksAreHeld(const std::shared_ptr<TPackage>& package)
    {
        const TPublishResult published = publish(package, clientFiles(1), "1");
        // Each chunk gets an answer with its own bytes that the server keeps back until
        // releaseHeldRequests. The run therefore stops mid-download, and callers must cancel,
        // release or destroy the manager afterwards.
        for (const TPublishedChunk& chunk : published.chunks)
            server.setAnswer("/" + package->packageName() + "-1/chunks/" + QFileInfo(chunk.filePath).fileName(), THttpAnswer::ok(readFile(chunk.filePath)).heldUntilReleased());
        manager->installOrUpdatePackage(package);
        // True once at least one chunk request is being held, which means the run has reached its
        // download.
        return QTest::qWaitFor([&] { return server.heldCount() > 0; }, GENEROUS_WAIT_MS);
    }

    bool waitForAllFinished(int count = 1)
    {
        // Counts ALL_FINISHED entries rather than testing for one, so a caller can wait for a
        // later occurrence.
        return QTest::qWaitFor([&] { return events.count(ALL_FINISHED) >= count; }, GENEROUS_WAIT_MS);
    }

    QString root;
    QString served;
    THttpTestServer server;
    std::shared_ptr<TLauncherFilesystemHelper> helper;
    std::unique_ptr<TInstallationManager> manager;
    QStringList events;
    QStringList failures;
    // The error reason of each finished run, parallel to the FINISHED entries in events.
    QList<EPackageDownloaderError> reasons;
};

// Update publishes version 2 over an installed version 1. ChunkAlways404 does the same, but the
// last chunk of version 2 always answers 404. UserVerificationAfterFlippedByte changes an
// installed byte and asks for a verification, with no new version.
enum class ERunKind { Update, ChunkAlways404, UserVerificationAfterFlippedByte };

struct TRunCase
{
    const char* name;
    bool skipVerification;
    ERunKind kind;
    // The events expected after "started Quillon", which the test prepends itself.
    QStringList events;
};

// Makes gtest print a failing parameter by its case name.
void PrintTo(const TRunCase& c, std::ostream* os)
{
    *os << c.name;
}

class InstallationManagerRunTableTest : public InstallationManagerRunTest, public ::testing::WithParamInterface<TRunCase>
{
};

TEST_P(InstallationManagerRunTableTest, EndsAsExpected)
{
    const TRunCase& c = GetParam();
    setUpWith(c.skipVerification);
    const std::shared_ptr<TPackage> package = makePackage("Quillon");
    const TPublishResult version1 = publish(package, clientFiles(1), "1");
    installDirectly(package, clientFiles(1), version1.packageJson);
    const QString directory = directoryOf(package);
    // Only a run that ends without error may leave the flag set.
    package->setIsPatchedDuringThisLauncherExecution(true);

    // What the server offers at the end; it stays version 1 unless version 2 is published.
    QByteArray serverJson = version1.packageJson;
    if (c.kind == ERunKind::UserVerificationAfterFlippedByte) {
        QByteArray bytes = readFile(directory + "/data/world.dat");
        // Replacing a byte by its complement always changes it, since no char equals its own
        // complement, so the installed data file no longer matches version 1.
        bytes[1000] = char(~bytes[1000]);
        writeFile(directory + "/data/world.dat", bytes);
        manager->verifyPackage(package);
    } else {
        const TPublishResult version2 = publish(package, clientFiles(2), "2");
        serverJson = version2.packageJson;
        if (c.kind == ERunKind::ChunkAlways404) {
            // The path of version 2's last chunk relative to served/Quillon-2, with the URL prefix
            // added, so the 404 override matches the URL the run requests; the other chunks are
            // served normally.
            const QString chunk = "/Quillon-2/" + QDir(served + "/Quillon-2").relativeFilePath(version2.chunks.back().filePath);
            server.setAnswer(chunk, THttpAnswer::withStatus(404));
        }
        package->setLocalPackageStatus(manager->determineInstallationStatus(package));
        manager->installOrUpdatePackage(package);
    }
    ASSERT_TRUE(waitForAllFinished()) << events.join(", ").toStdString();
    // Leaves time for any late signal or funnel event, which would make events longer than
    // expected.
    QTest::qWait(50); // nothing may follow

    QStringList expected = c.events;
    expected.prepend("started Quillon");
    EXPECT_EQ(events, expected);
    EXPECT_TRUE(failures.isEmpty()) << failures.join('\n').toStdString();
    const QByteArray fullMarker = readFile(directory + "/package.json");
    const QByteArray partialMarker = readFile(directory + "/partial-package.json");
    switch (c.kind) {
    case ERunKind::Update:
        EXPECT_EQ(reasons, QList<EPackageDownloaderError> {EPackageDownloaderError::NoError});
        // After a successful update the full marker holds exactly the json the server offered,
        // here version 2's.
        EXPECT_TRUE(fullMarker == serverJson);
        EXPECT_FALSE(QFileInfo::exists(directory + "/partial-package.json"));
        EXPECT_TRUE(readFile(directory + "/data/world.dat") == clientFiles(2)["data/world.dat"]);
        EXPECT_EQ(package->localPackageStatus(), EPackageStatus::UpToDate);
        EXPECT_TRUE(package->isPatchedDuringThisLauncherExecution());
        break;
    case ERunKind::ChunkAlways404:
        EXPECT_EQ(reasons, QList<EPackageDownloaderError> {EPackageDownloaderError::DownloadFailed});
        EXPECT_FALSE(QFileInfo::exists(directory + "/package.json"));
        // A failed download leaves only a partial marker, still holding version 1's json.
        EXPECT_TRUE(partialMarker == version1.packageJson) << "the start transition keeps what was installed";
        EXPECT_EQ(package->localPackageStatus(), EPackageStatus::PartiallyInstalled);
        EXPECT_FALSE(package->isPatchedDuringThisLauncherExecution());
        break;
    case ERunKind::UserVerificationAfterFlippedByte:
        EXPECT_EQ(reasons, QList<EPackageDownloaderError> {EPackageDownloaderError::VerificationFailed});
        EXPECT_FALSE(QFileInfo::exists(directory + "/package.json"));
        EXPECT_TRUE(partialMarker == version1.packageJson);
        EXPECT_EQ(package->localPackageStatus(), EPackageStatus::PartiallyInstalled);
        EXPECT_FALSE(package->isPatchedDuringThisLauncherExecution());
        break;
    }
}

// The rows give the exact order of events per ending. In both 404 rows no verification step is
// reported and DOWNLOADED still follows FINISHED. In the flipped-byte rows nothing is downloaded,
// so only VERIFIED follows FINISHED. The last argument names each test by its case name.
INSTANTIATE_TEST_SUITE_P(Cases, InstallationManagerRunTableTest,
    ::testing::Values(
        // With the verification skipped it ends inside the download's slot, before
        // "launcher_downloaded" is sent.
        TRunCase {"updateSkippedVerification", true, ERunKind::Update, {FINISHED, VERIFIED, ALL_FINISHED, DOWNLOADED}},
        TRunCase {"updateWithVerification", false, ERunKind::Update, {DOWNLOADED, FINISHED, VERIFIED, ALL_FINISHED}},
        TRunCase {"chunk404SkippedVerification", true, ERunKind::ChunkAlways404, {FINISHED, DOWNLOADED, ALL_FINISHED}},
        TRunCase {"chunk404WithVerification", false, ERunKind::ChunkAlways404, {FINISHED, DOWNLOADED, ALL_FINISHED}},
        TRunCase {"flippedByteSkippedVerification", true, ERunKind::UserVerificationAfterFlippedByte, {FINISHED, VERIFIED, ALL_FINISHED}},
        TRunCase {"flippedByteWithVerification", false, ERunKind::UserVerificationAfterFlippedByte, {FINISHED, VERIFIED, ALL_FINISHED}}),
    [](const ::testing::TestParamInfo<TRunCase>& info) { return std::string(info.param.name); });

// Skipped verification. The repeated install and the verify requested during the run must start
// nothing new.
TEST_F(InstallationManagerRunTest, ASecondRequestForARunningPackageDoesNothing)
{
    setUpWith(true);
    const std::shared_ptr<TPackage> package = makePackage("Quillon");
    const TPublishResult published = publish(package, clientFiles(1), "1");
    manager->installOrUpdatePackage(package);
    manager->installOrUpdatePackage(package);
    manager->verifyPackage(package);
    EXPECT_TRUE(manager->isInstallationInProgress(package));
    ASSERT_TRUE(waitForAllFinished());
    // A single started and a single finished entry, in the same order as the
    // updateSkippedVerification row. The request counts below show that each chunk was fetched
    // once.
    EXPECT_EQ(events, (QStringList {"started Quillon", FINISHED, VERIFIED, ALL_FINISHED, DOWNLOADED}));
    for (const TPublishedChunk& chunk : published.chunks)
        EXPECT_EQ(server.requestCount("/Quillon-1/chunks/" + QFileInfo(chunk.filePath).fileName()), 1);
}

TEST_F(InstallationManagerRunTest, AllStartedUpdatesFinishedComesOnceAfterTheLastOfTwoRuns)
{
    setUpWith(true);
    const std::shared_ptr<TPackage> alpha = makePackage("Alpha");
    const std::shared_ptr<TPackage> beta = makePackage("Beta");
    // Different seeds give the two packages different data files.
    publish(alpha, clientFiles(1), "1");
    publish(beta, clientFiles(2), "1");
    manager->installOrUpdatePackage(alpha);
    manager->installOrUpdatePackage(beta);
    // Waits for both FINISHED entries rather than for ALL_FINISHED, so an ALL_FINISHED sent too
    // early or twice still shows in the checks below.
    ASSERT_TRUE(QTest::qWaitFor([&] { return events.count(FINISHED) == 2; }, GENEROUS_WAIT_MS)) << events.join(", ").toStdString();
    QTest::qWait(50);
    EXPECT_EQ(events.count(ALL_FINISHED), 1) << events.join(", ").toStdString();
    // indexOf finds the first ALL_FINISHED, which must come after the last FINISHED.
    EXPECT_GT(events.indexOf(ALL_FINISHED), events.lastIndexOf(FINISHED));
    EXPECT_EQ(alpha->localPackageStatus(), EPackageStatus::UpToDate);
    EXPECT_EQ(beta->localPackageStatus(), EPackageStatus::UpToDate);
}

TEST_F(InstallationManagerRunTest, TheEndedRunIsDestroyedOnlyAfterItsFinishedSlotHasReturned)
{
    setUpWith(true); // the run's verify call is still on the stack when it ends
    const std::shared_ptr<TPackage> package = makePackage("Quillon");
    publish(package, clientFiles(1), "1");
    bool inSlot = false;
    bool destroyed = false;
    bool destroyedInSlot = false;
    QString nameInSlot;
    // Connected after setUpWith's slot, so it runs after it for the same emission. The destroyed
    // connection records whether the run was deleted while this slot was still on the stack.
    QObject::connect(manager.get(), &TInstallationManager::installationOrUpdateFinished, [&](const TPackageInstallation& run) {
        inSlot = true;
        QObject::connect(&run, &QObject::destroyed, [&] {
            destroyed = true;
            destroyedInSlot = inSlot;
        });
        QCoreApplication::sendPostedEvents(); // a release queued before this point would run here
        // Reads the run after the flush above, when a release queued earlier would already have
        // been delivered.
        nameInSlot = run.packageBeingInstalled()->packageName();
        inSlot = false;
    });
    manager->installOrUpdatePackage(package);
    ASSERT_TRUE(waitForAllFinished());
    EXPECT_EQ(nameInSlot, "Quillon");
    EXPECT_TRUE(QTest::qWaitFor([&] { return destroyed; }, GENEROUS_WAIT_MS)) << "the run is released";
    // The run was released, but never while its finished slot was running.
    EXPECT_FALSE(destroyedInSlot);
}

// On a client of many files the registration of the chunks, their submission, the
// partial marker's write and its read each take a while: the window paints between them
// only when the event loop has a turn between them.
TEST_F(InstallationManagerRunTest, TheLongStepsOfARunEachHaveATurnOfTheEventLoop)
{
    setUpWith(true);
    const std::shared_ptr<TPackage> package = makePackage("Quillon");
    publish(package, clientFiles(1), "1");
    // The line the zero-interval timer logs. Such a timer fires once per pass of the event loop,
    // so each of these lines marks a turn.
    const QString turnLine = QStringLiteral("a turn of the event loop");
    TMessageCapture capture;
    QTimer turns;
    turns.setInterval(0);
    QObject::connect(&turns, &QTimer::timeout, [&] { qInfo().noquote() << turnLine; });
    turns.start();
    manager->installOrUpdatePackage(package);
    ASSERT_TRUE(waitForAllFinished());
    turns.stop();

    // Each step by the line that it logs, in the order of the run.
    const std::vector<std::pair<const char*, QRegularExpression>> steps {
        {"the scan's result taken", QRegularExpression("^onRequiredChangesComputedForInstallation")},
        {"the chunks submitted", QRegularExpression("^start download of\\s+\\d+\\s+files")},
        {"the partial marker written", QRegularExpression("^updatePartiallyInstalledPackage: ")},
        {"the partial marker read", QRegularExpression("^onDownloadFinished LocalConfiguration: ")},
    };
    // The captured info lines, in order, with the turn markers among them.
    const QStringList lines = capture.messages(QtInfoMsg);
    std::vector<int> turnOfStep;
    int turn = 0;
    // Steps are matched in their listed order, each by the first matching line after the previous
    // step, and each gets the number of turn markers seen before it.
    for (const QString& line : lines) {
        if (line == turnLine)
            ++turn;
        else if (turnOfStep.size() < steps.size() && steps[turnOfStep.size()].second.match(line).hasMatch())
            turnOfStep.push_back(turn);
    }
    // All four steps must have been logged, or the indexing below would go out of range.
    ASSERT_EQ(turnOfStep.size(), steps.size()) << "the run logs each step";
    // Compares step 0 with 1 and step 2 with 3: the chunks are submitted in a later turn than the
    // scan result is taken, and the marker is read in a later turn than it is written. Steps 1 and
    // 2 may share a turn.
    for (const std::size_t step : {1, 3})
        EXPECT_LT(turnOfStep[step - 1], turnOfStep[step]) << steps[step - 1].first << " and " << steps[step].first << " in one turn";
}

// Calls a function when its event comes, ahead of the events of normal priority that
// were posted before it (a watcher's end among them).
class TCallAhead : public QObject
{
public:
    explicit TCallAhead(std::function<void()> call)
        : m_call(std::move(call))
    {
    }
    // High priority puts this event ahead of normal-priority events already posted to the queue.
    void post() { QCoreApplication::postEvent(this, new QEvent(QEvent::User), Qt::HighEventPriority); }

protected:
    bool event(QEvent* event) override
    {
        // Only the posted user event triggers the call; any other event gets QObject's default
        // handling.
        if (event->type() != QEvent::User)
            return QObject::event(event);
        m_call();
        return true;
    }

private:
    std::function<void()> m_call;
};

// The self-update cancels its run and lets the staging directory go: a run cancelled
// while its partial marker is read back writes nothing more and reports nothing.
TEST_F(InstallationManagerRunTest, ARunCancelledWhileItsMarkerIsReadWritesNoMore)
{
    setUpWith(true);
    const std::shared_ptr<TPackage> package = makePackage("Quillon");
    publish(package, clientFiles(1), "1");
    bool cancelled = false;
    // Cancels every run and flags it, so the test can wait for the moment it happened.
    TCallAhead cancel([&] {
        manager->cancelInstallations();
        cancelled = true;
    });
    // The inner connection has cancel as its context object, so it cannot outlive it. post then
    // defers the cancellation to an event that is delivered ahead of normal-priority events
    // already posted.
    QObject::connect(manager.get(), &TInstallationManager::installationOrUpdateStarted, [&](const TPackageInstallation& run) {
        // After the manager's own slot, which has written the partial marker and started
        // its read; not from inside the run's signal.
        QObject::connect(&run, &TPackageInstallation::downloadFinished, &cancel, [&] { cancel.post(); });
    });
    manager->installOrUpdatePackage(package);
    ASSERT_TRUE(QTest::qWaitFor([&] { return cancelled; }, GENEROUS_WAIT_MS));
    // Gives the cancelled run time to write or signal anything it still would.
    QTest::qWait(200);

    // Only the start was reported: no end signal, no ALL_FINISHED and no funnel step.
    EXPECT_EQ(events, QStringList {"started Quillon"});
    // The partial marker written before the cancellation remains, and no full marker follows it.
    EXPECT_TRUE(QFileInfo::exists(directoryOf(package) + "/partial-package.json"));
    EXPECT_FALSE(QFileInfo::exists(directoryOf(package) + "/package.json"));
    EXPECT_EQ(package->localPackageStatus(), EPackageStatus::PartiallyInstalled);
    EXPECT_FALSE(manager->isInstallationInProgress(package));
}

// What the disk cache of a killed run left (named where the file system has no unnamed
// temporary files) goes when the next run starts; but while a run of another package of
// the same directory is under way, such a file may be that run's own cache.
TEST_F(InstallationManagerRunTest, ARunRemovesWhatEarlierDiskCachesLeftButNotUnderAnotherRunOfItsDirectory)
{
    setUpWith(true);
    const std::shared_ptr<TPackage> first = makePackage("Quillon");
    // A file named like a disk cache's, placed in the package's install directory before any run.
    const QString leftover = directoryOf(first) + "/.chunk-AbCdEf";
    writeFile(leftover, "left by a killed run");
    ASSERT_TRUE(startARunWhoseChunksAreHeld(first));
    // Starting the first run removed it.
    EXPECT_FALSE(QFileInfo::exists(leftover));

    writeFile(leftover, "in the cache of the run under way");
    // "Other" installs into Quillon's directory while the first run is still held, and its start
    // must leave the file alone.
    ASSERT_TRUE(startARunWhoseChunksAreHeld(makePackage("Other", "Quillon")));
    EXPECT_TRUE(readFile(leftover) == "in the cache of the run under way");
    // Cancels both runs and then releases the held answers, so no request outlives the test.
    manager->cancelInstallations();
    server.releaseHeldRequests();
}

TEST_F(InstallationManagerRunTest, AManagerDestroyedWhileARunDownloadsLeavesNothingRunning)
{
    setUpWith(true);
    const std::shared_ptr<TPackage> package = makePackage("Quillon");
    ASSERT_TRUE(startARunWhoseChunksAreHeld(package));
    // Destroys the manager while its run waits on held chunk answers. Releasing the answers
    // afterwards must produce no further signal or event.
    manager.reset();
    server.releaseHeldRequests();
    QTest::qWait(500);
    EXPECT_EQ(events, QStringList {"started Quillon"});
    // The run ended with the package only partially installed.
    EXPECT_EQ(package->localPackageStatus(), EPackageStatus::PartiallyInstalled);
}

TEST_F(InstallationManagerRunTest, CancelledRunsEndAtOnceWithTheirDownloadsAbortedAndNoEndSignal)
{
    setUpWith(true);
    const std::shared_ptr<TPackage> package = makePackage("Quillon");
    ASSERT_TRUE(startARunWhoseChunksAreHeld(package));

    manager->cancelInstallations();
    // Cancellation takes effect at once, without waiting for the held requests.
    EXPECT_FALSE(manager->isInstallationInProgress(package));
    // The server sees the held requests dropped by the client before they are released.
    EXPECT_TRUE(QTest::qWaitFor([&] { return server.inFlight() == 0; }, GENEROUS_WAIT_MS)) << "the held requests are abandoned";
    server.releaseHeldRequests();
    QTest::qWait(500);
    EXPECT_EQ(events, QStringList {"started Quillon"});
    // The data file was not completed by the chunks released after the cancellation.
    EXPECT_NE(readFile(directoryOf(package) + "/data/world.dat"), clientFiles(1).value("data/world.dat"));
}
}
