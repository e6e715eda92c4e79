// The self-update's staging directory across attempts: what a deadline, a kill or a
// second launcher of the same bundle leaves for the next start.

#include "app/selfupdatefixture.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QTest>

using namespace korva::testing;

namespace {

const QString RATE_WINDOW = QStringLiteral("QUILLON_LAUNCHER_TEST_TRANSFER_RATE_WINDOW_MS");

// Published chunks are named by the SHA-256 of their bytes.
QString chunkPathOf(const QByteArray& bytes)
{
    return "/launcher/chunks/" + QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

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

TEST_F(SelfUpdateTest, PastItsDeadlineTheUpdateGivesWayAndTheClientStartsWithTheRunningLauncher)
{
    const QByteArray installed = installLauncher("0.0.7", {{EXECUTABLE, oldBuild}});
    const TPublishResult published = publishLauncher("0.0.8", {{EXECUTABLE, newBuild}});
    // Every chunk trickles, well above the low-speed rule in every window, for far longer
    // than the deadline.
    for (const TPublishedChunk& chunk : published.chunks)
        server.setAnswer(chunkPath(chunk), THttpAnswer::ok(fileBytes(chunk.filePath)).trickled(4096, 100));
    serveConfiguration(THttpAnswer::ok(launcherConfiguration()));
    QProcessEnvironment extra = environment(SELF_UPDATE_DEADLINE, "3000");
    extra.insert(RATE_WINDOW, "1000");

    EXPECT_EQ(runToTheEnd({}, extra), 0);
    expectClientStartedAndLaunchersGone();
    const QString log = bundle.readLog();
    EXPECT_TRUE(log.contains("Critical: Updating Quillon Online failed: it took longer than 3 s")) << log.toStdString();
    EXPECT_FALSE(log.contains("onSelfUpdateFinishedAndRestartRequired"));
    EXPECT_TRUE(bundleExecutable() == oldBuild);
    expectMarkers(installed, {});
    EXPECT_FALSE(QFileInfo::exists(bundleDirectory() + "/" + EXECUTABLE + ".old"));
    EXPECT_TRUE(QFileInfo(bundleDirectory() + "/" + STAGING).isDir()) << "the next attempt starts from it";
}

TEST_F(SelfUpdateTest, AnUpdateKilledHalfWayFetchesOnlyTheChunksThatWereMissingAtTheNextStart)
{
    installLauncher("0.0.7", {{EXECUTABLE, oldBuild}});
    // Files of one chunk each beside the executable; four of them arrive only after the kill.
    QMap<QString, QByteArray> files {{EXECUTABLE, newBuild}};
    for (int index = 0; index < 24; ++index)
        files.insert(QStringLiteral("data/%1.bin").arg(index, 2, 10, QLatin1Char('0')), pseudoRandomBytes(8192, 100 + index));
    const TPublishResult published = publishLauncher("0.0.8", files);
    QMap<QString, QByteArray> late;
    for (const char* path : {"data/03.bin", "data/09.bin", "data/14.bin", "data/20.bin"})
        late.insert(path, files.value(path));
    for (const QByteArray& bytes : late)
        server.setAnswer(chunkPathOf(bytes), THttpAnswer::ok(bytes).heldUntilReleased());
    serveConfiguration(THttpAnswer::ok(launcherConfiguration()));

    const QString staged = bundleDirectory() + "/" + STAGING + "/";
    const auto restArrived = [&] {
        if (server.heldCount() < late.size())
            return false;
        for (auto file = files.begin(); file != files.end(); ++file) {
            if (!late.contains(file.key()) && file.key() != EXECUTABLE && fileBytes(staged + file.key()) != file.value())
                return false;
        }
        return fileBytes(staged + EXECUTABLE) == newBuild;
    };
    ASSERT_EQ(bundle.runUntil({}, restArrived, client.environment()), std::nullopt) << bundle.readLog().toStdString();
    server.releaseHeldRequests();
    for (const QByteArray& bytes : late)
        server.setAnswer(chunkPathOf(bytes), THttpAnswer::ok(bytes));
    const int requestsBefore = launcherChunkRequests();

    EXPECT_EQ(runToTheEnd(), 0);
    expectClientStartedAndLaunchersGone();
    EXPECT_EQ(launcherChunkRequests() - requestsBefore, late.size()) << bundle.readLog().toStdString();
    for (auto file = files.begin(); file != files.end(); ++file)
        EXPECT_TRUE(fileBytes(bundleDirectory() + "/" + file.key()) == file.value()) << file.key().toStdString();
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
