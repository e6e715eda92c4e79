// The self-update's staging directory across attempts: what a slow line, a server below
// the floor, a kill or a second launcher of the same bundle leaves for the next start.

#include "app/selfupdatefixture.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTest>

using namespace korva::publish;
using namespace korva::testing;

namespace {

const QString RATE_WINDOW = QStringLiteral("QUILLON_LAUNCHER_TEST_TRANSFER_RATE_WINDOW_MS");
const QString FLOOR_GRACE = QStringLiteral("QUILLON_LAUNCHER_TEST_SELF_UPDATE_FLOOR_GRACE_MS");
const QString FLOOR_RATE = QStringLiteral("QUILLON_LAUNCHER_TEST_SELF_UPDATE_FLOOR_BYTES_PER_SECOND");

// The home of another user of the same bundle, below the test home: its own data
// directory, settings and temporary directory, with the default client installed as in
// the first one.
class TOtherHome
{
public:
    explicit TOtherHome(const QString& name)
        : m_root(TTestHome::makeDirectory(name))
    {
        const QString firstDataHome = TTestHome::home() + "/.local/share";
        m_dataDirectory = m_root + "/home/.local/share" + TTestHome::applicationDataDirectory().mid(firstDataHome.size());
        const QString packages = TTestHome::applicationDataDirectory() + "/packages";
        QDirIterator files(packages, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString file = files.next();
            const QString copy = m_dataDirectory + "/packages" + file.mid(packages.size());
            writeFile(copy, readFile(file));
            QFile::setPermissions(copy, QFile::permissions(file));
        }
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment;
        const std::pair<const char*, QString> variables[] {{"HOME", "/home"}, {"XDG_DATA_HOME", "/home/.local/share"},
            {"XDG_CONFIG_HOME", "/home/.config"}, {"XDG_CACHE_HOME", "/home/.cache"}, {"XDG_RUNTIME_DIR", "/runtime"}, {"TMPDIR", "/tmp"}};
        for (const auto& [name, below] : variables) {
            QDir().mkpath(m_root + below);
            environment.insert(name, m_root + below);
        }
        QFile::setPermissions(m_root + "/runtime", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        return environment;
    }

    QString root() const { return m_root; }

    QString readLog() const { return QString::fromUtf8(readFile(m_dataDirectory + "/" + EXECUTABLE + ".log")); }

private:
    QString m_root;
    QString m_dataDirectory;
};

QProcessEnvironment joined(QProcessEnvironment first, const QProcessEnvironment& second)
{
    first.insert(second);
    return first;
}

// A line that works, however slow, gets the update in one start: here the chunks come at
// a steady rate well above a raised floor, for longer than a fixed time for the whole
// update at this scale would have allowed.
TEST_F(SelfUpdateTest, OnASlowButWorkingLineTheUpdateEndsAtTheNewVersionInOneStart)
{
    installLauncher("0.0.7", {{EXECUTABLE, oldBuild}});
    const QByteArray data = pseudoRandomBytes(16 * 1024 * 1024, 41);
    const TPublishResult published = publishLauncher("0.0.8", {{EXECUTABLE, newBuild}, {"data/world.bin", data}});
    serveConfiguration(THttpAnswer::ok(launcherConfiguration()));
    server.setSteadyLine("/launcher/chunks/", 4 * 1024 * 1024);
    QProcessEnvironment extra = environment(FLOOR_GRACE, "2000");
    extra.insert(FLOOR_RATE, QString::number(1024 * 1024));
    // Earlier builds held the whole update to a deadline, which this shortened; none reads it now.
    extra.insert("QUILLON_LAUNCHER_TEST_SELF_UPDATE_DEADLINE_MS", "3000");

    EXPECT_EQ(runToTheEnd({}, extra), 0);
    expectClientStartedAndLaunchersGone();
    const QString log = bundle.readLog();
    EXPECT_TRUE(log.contains("Info: Version:  0.0.8  Thread:")) << log.toStdString();
    EXPECT_TRUE(bundleExecutable() == newBuild);
    EXPECT_TRUE(fileBytes(bundleDirectory() + "/data/world.bin") == data);
    expectMarkers(published.packageJson, {});
    expectNoUpdateLeftovers();
}

// Only a server below the floor ends the update: the running launcher goes on with the
// bundle as it was, and what was staged stays for the next attempt.
TEST_F(SelfUpdateTest, BelowItsFloorTheUpdateGivesWayAndTheClientStartsWithTheRunningLauncher)
{
    const QByteArray installed = installLauncher("0.0.7", {{EXECUTABLE, oldBuild}});
    publishLauncher("0.0.8", {{EXECUTABLE, newBuild}, {"data/world.bin", pseudoRandomBytes(16 * 1024 * 1024, 42)}});
    serveConfiguration(THttpAnswer::ok(launcherConfiguration()));
    // Far above the rate rule in every window, far below the floor.
    server.setSteadyLine("/launcher/chunks/", 32 * 1024);
    QProcessEnvironment extra = environment(FLOOR_GRACE, "2000");
    extra.insert(FLOOR_RATE, QString::number(512 * 1024));
    extra.insert(RATE_WINDOW, "1000");

    EXPECT_EQ(runToTheEnd({}, extra), 0);
    expectClientStartedAndLaunchersGone();
    const QString log = bundle.readLog();
    EXPECT_TRUE(log.contains(QRegularExpression(
        R"(Critical: Updating Quillon Online failed: its chunks came at \d+ bytes/s over \d+\.\d s, below the floor of 524288 bytes/s)")))
        << log.toStdString();
    EXPECT_FALSE(log.contains("onSelfUpdateFinishedAndRestartRequired"));
    EXPECT_TRUE(bundleExecutable() == oldBuild);
    expectMarkers(installed, {});
    EXPECT_FALSE(QFileInfo::exists(bundleDirectory() + "/" + EXECUTABLE + ".old"));
    EXPECT_TRUE(QFileInfo(bundleDirectory() + "/" + STAGING).isDir()) << "the next attempt starts from it";
}

// On a thin line the chunks are written as they come, in the order of their file, so
// that an attempt ended at any moment keeps all it received but the two in its slots:
// while the first chunk of a file is slow to come, no later ones pile up in memory.
TEST_F(SelfUpdateTest, AnUpdateKilledHalfWayFetchesAgainAtMostTwoOfTheChunksItReceived)
{
    installLauncher("0.0.7", {{EXECUTABLE, oldBuild}});
    const QByteArray data = pseudoRandomBytes(48 * 1024 * 1024, 43);
    const TPublishResult published = publishLauncher("0.0.8", {{EXECUTABLE, newBuild}, {"data/world.bin", data}});
    serveConfiguration(THttpAnswer::ok(launcherConfiguration()));
    server.setSteadyLine("/launcher/chunks/", 8 * 1024 * 1024);
    QStringList chunks;
    QString first;
    QByteArray firstBytes;
    for (const TPublishedChunk& chunk : published.chunks) {
        chunks << chunkPath(chunk);
        // Stored as they are: the file's first piece.
        const QByteArray bytes = fileBytes(chunk.filePath);
        if (data.startsWith(bytes)) {
            first = chunkPath(chunk);
            firstBytes = bytes;
        }
    }
    ASSERT_GE(chunks.size(), 6) << "a file of several chunks";
    ASSERT_FALSE(first.isEmpty());
    server.setAnswer(first, THttpAnswer::ok(firstBytes).heldUntilReleased());
    const auto answeredChunks = [&] {
        QStringList answered;
        for (const QString& target : server.answeredTargets()) {
            if (chunks.contains(target) && !answered.contains(target))
                answered << target;
        }
        return answered;
    };
    // Ended once nothing but the held chunk is under way and no more requests come.
    QElapsedTimer quiet;
    int requests = -1;
    const auto nothingMoreComes = [&] {
        if (server.heldCount() != 1 || server.inFlight() != 1 || answeredChunks().isEmpty() || server.requests().size() != requests) {
            requests = server.requests().size();
            quiet.start();
            return false;
        }
        return quiet.elapsed() >= 1500;
    };

    ASSERT_EQ(bundle.runUntil({}, nothingMoreComes, client.environment()), std::nullopt) << bundle.readLog().toStdString();
    const QStringList received = answeredChunks();
    const int requestsBefore = server.requests().size();
    server.releaseHeldRequests();
    server.setSteadyLine("/launcher/chunks/", 0);
    for (const TPublishedChunk& chunk : published.chunks)
        server.setAnswer(chunkPath(chunk), THttpAnswer::ok(fileBytes(chunk.filePath)));

    EXPECT_EQ(runToTheEnd(), 0);
    expectClientStartedAndLaunchersGone();
    QStringList fetchedAgain;
    for (const THttpRequest& request : server.requests().mid(requestsBefore)) {
        if (received.contains(request.path()))
            fetchedAgain << request.path();
    }
    EXPECT_LE(fetchedAgain.size(), 2) << received.size() << " received, fetched again: " << fetchedAgain.join(' ').toStdString();
    EXPECT_TRUE(bundleExecutable() == newBuild);
    EXPECT_TRUE(fileBytes(bundleDirectory() + "/data/world.bin") == data);
    expectMarkers(published.packageJson, {});
    expectNoUpdateLeftovers();
}

TEST_F(SelfUpdateTest, TwoUsersOfOneBundleUpdatingAtOnceEndWithThePublishedFilesFetchedOnce)
{
    const TPublishResult published = publishLauncher("0.0.8", {{EXECUTABLE, newBuild}, {"notes.txt", "what is new in 0.0.8\n"}});
    for (const TPublishedChunk& chunk : published.chunks)
        server.setAnswer(chunkPath(chunk), THttpAnswer::ok(fileBytes(chunk.filePath)).heldUntilReleased());
    serveConfiguration(THttpAnswer::ok(launcherConfiguration()));
    const TOtherHome other("second-user");
    const TTestClient otherClient(other.root() + "/client-output.txt");

    // The first user's launcher fetches; the second one starts while it does.
    const std::unique_ptr<QProcess> first = bundle.start({}, client.environment());
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.heldCount() > 0; }, 120000)) << bundle.readLog().toStdString();
    const std::unique_ptr<QProcess> second = bundle.start({}, joined(otherClient.environment(), other.environment()));
    EXPECT_TRUE(QTest::qWaitFor([&] { return second->state() == QProcess::NotRunning; }, 60000))
        << "the second one passes over the update and reaches its decision meanwhile: " << other.readLog().toStdString();
    for (const TPublishedChunk& chunk : published.chunks)
        server.setAnswer(chunkPath(chunk), THttpAnswer::ok(fileBytes(chunk.filePath)));
    server.releaseHeldRequests();

    EXPECT_TRUE(QTest::qWaitFor([&] { return first->state() == QProcess::NotRunning && second->state() == QProcess::NotRunning; }, 120000));
    expectClientStartedAndLaunchersGone();
    EXPECT_TRUE(otherClient.waitForStart()) << other.readLog().toStdString();
    for (const TPublishedChunk& chunk : published.chunks)
        EXPECT_LE(server.requestCount(chunkPath(chunk)), 1) << "fetched by one update only: " << chunkPath(chunk).toStdString();

    // The one whose update ended may have found its bundle still locked by the process
    // that restarted it; a later start cleans up.
    startOnceMore("0.0.8");
    EXPECT_TRUE(bundleExecutable() == newBuild);
    EXPECT_EQ(fileBytes(bundleDirectory() + "/notes.txt"), "what is new in 0.0.8\n");
    expectMarkers(published.packageJson, {});
    EXPECT_FALSE(QFileInfo::exists(bundleDirectory() + "/" + STAGING));
    EXPECT_FALSE(QFileInfo::exists(bundleDirectory() + "/" + EXECUTABLE + ".old"));
}

}
