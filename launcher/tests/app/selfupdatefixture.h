#pragma once

// The self-update of a launcher in a copied bundle: the test server publishes a newer
// build of the launcher (a real executable whose version text is "0.0.8") and a current
// default client, whose start shows that a launcher got through to its decision. The
// fixture is shared by the self-update suites.
//
// A published launcher shows that it runs before the swap (started with
// QUILLON_LAUNCHER_SELF_CHECK naming a file, it writes its version there and ends with
// 0) and confirms its restart after it (it removes the file that
// QUILLON_LAUNCHER_RESTART_MARKER names); a script in the executable's place follows
// both halves with launcherScript().

#include "support/gamespartition.h"
#include "support/httptestserver.h"
#include "support/launcherbundle.h"
#include "support/otheruser.h"
#include "publish/publisher.h"
#include "publish/launcherconfigurationdocument.h"
#include "support/testclient.h"
#include "support/testfiles.h"
#include "support/testhome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

namespace korva::testing {

inline const QString CONFIGURATION_PATH = QStringLiteral("/launcher.json");
inline const QString EXECUTABLE = QStringLiteral("quillon-launcher");
inline const QString STAGING = QStringLiteral(".selfupdate-staging");
inline const QString LOCK_FILE = QStringLiteral(".selfupdate.lock");
// The clean-up while another launcher holds the bundle's lock.
inline const QString CLEAN_UP_PASSED_OVER = QStringLiteral("cleanupOldLauncherVersion: another launcher is updating");
inline const QString SWAP_PAUSE_AFTER = QStringLiteral("QUILLON_LAUNCHER_TEST_SWAP_PAUSE_AFTER");
inline const QString SWAP_PAUSE_WHILE = QStringLiteral("QUILLON_LAUNCHER_TEST_SWAP_PAUSE_WHILE");
inline const QString HOLD_AFTER_RESTART = QStringLiteral("QUILLON_LAUNCHER_TEST_HOLD_AFTER_RESTART_MS");
inline const QString SELF_CHECK_TIMEOUT = QStringLiteral("QUILLON_LAUNCHER_TEST_SELF_CHECK_TIMEOUT_MS");
inline const QString RESTART_CONFIRMATION_TIMEOUT = QStringLiteral("QUILLON_LAUNCHER_TEST_RESTART_CONFIRMATION_TIMEOUT_MS");
inline const QString FAILED_VERSION_RECORD = QStringLiteral(".selfupdate-failed");
// The real start of a launcher script that confirms it, as a launcher does at its
// single-instance test.
inline const QByteArray CONFIRMING_START = "rm -f -- \"$QUILLON_LAUNCHER_RESTART_MARKER\"\n";

// Chunks this small make the scan's fast path trust a marker's chunk lists; the scan
// itself cuts at 8 MiB and so never reuses them.
constexpr unsigned long SMALL_CHUNKS = 64 * 1024;
constexpr unsigned long SCAN_CHUNKS = 8 * 1024 * 1024;

inline QByteArray fileBytes(const QString& path)
{
    return readFile(path);
}

// Clears the flag however the test ends, so that the test home can be removed.
class TImmutableDirectory
{
public:
    explicit TImmutableDirectory(const QString& path)
        : m_path(path)
        , m_set(setImmutable(path, true))
    {
    }
    ~TImmutableDirectory() { setImmutable(m_path, false); }
    TImmutableDirectory(const TImmutableDirectory&) = delete;
    TImmutableDirectory& operator=(const TImmutableDirectory&) = delete;

    bool isSet() const { return m_set; }

private:
    QString m_path;
    bool m_set;
};

class SelfUpdateTest : public ::testing::Test
{
protected:
    SelfUpdateTest()
        : bundle(TTestHome::makeDirectory("bundle"), LAUNCHER_EXECUTABLE, LAUNCHER_CATALOGUE)
        , client(TTestHome::root() + "/client-output.txt")
        , oldBuild(fileBytes(LAUNCHER_EXECUTABLE))
        , newBuild(fileBytes(LAUNCHER_NEXT_EXECUTABLE))
        , laterBuild(fileBytes(LAUNCHER_LATER_EXECUTABLE))
    {
        // An earlier test's client output would pass for this test's start.
        client.forget();
        cdn = TTestHome::makeDirectory("cdn");
        server.serveDirectory(cdn);

        // The current default client, installed as an earlier run would have left it.
        const QString source = TTestHome::makeDirectory("client-source");
        writeFile(source + "/bin/client", TTestClient::script());
        QFile::setPermissions(source + "/bin/client", QFile::permissions(source + "/bin/client") | QFileDevice::ExeOwner);
        publish::TPublication publication;
        publication.source = source;
        publication.version = "1";
        publication.executable = "bin/client";
        const publish::TPublishResult published = publish::TPublisher(publish::TPublishOptions {64 * 1024, publish::EChunkStorage::Raw}).publish(publication, cdn + "/quillon");
        const QString installed = TTestHome::applicationDataDirectory() + "/packages/quillon.app";
        writeFile(installed + "/bin/client", TTestClient::script());
        QFile::setPermissions(installed + "/bin/client", QFile::permissions(installed + "/bin/client") | QFileDevice::ExeOwner);
        writeFile(installed + "/package.json", published.packageJson);
        writeFile(installed + "/default", {});
    }

    // A shell script in a launcher's place: started for its check it writes `checkAnswer`
    // and ends with 0, and writes nothing else; started for real it runs `realStart`.
    static QByteArray launcherScript(const QByteArray& checkAnswer, const QByteArray& realStart)
    {
        return "#!/bin/sh\n"
               "if [ -n \"$QUILLON_LAUNCHER_SELF_CHECK\" ]; then\n"
               "  printf %s '"
            + checkAnswer
            + "' > \"$QUILLON_LAUNCHER_SELF_CHECK\"\n"
              "  exit 0\n"
              "fi\n"
            + realStart;
    }

    // The test client's script without its first line, for the real start of a script.
    static QByteArray clientScriptBody()
    {
        const QByteArray script = TTestClient::script();
        return script.mid(script.indexOf('\n') + 1);
    }

    // The bundle's record of a version that failed its check or its restart; empty
    // when there is none.
    QJsonObject failedVersionRecord() const
    {
        return QJsonDocument::fromJson(fileBytes(bundleDirectory() + "/" + FAILED_VERSION_RECORD)).object();
    }

    QString bundleDirectory() const
    {
        return bundle.executableDirectory();
    }

    QByteArray bundleExecutable() const
    {
        return fileBytes(bundleDirectory() + "/" + EXECUTABLE);
    }

    // `alsoExecutable` names files flagged executable besides the executable.
    static publish::TPublishResult publish(const QString& version, const QMap<QString, QByteArray>& files, const QString& executable,
        unsigned long chunkSize, const QString& output, const QStringList& alsoExecutable = {})
    {
        const QString source = TTestHome::makeDirectory(QFileInfo(output).fileName() + "-source");
        for (auto file = files.begin(); file != files.end(); ++file)
            writeFile(source + "/" + file.key(), file.value());
        QFile::setPermissions(source + "/" + executable, QFile::permissions(source + "/" + executable) | QFileDevice::ExeOwner);
        publish::TPublication publication;
        publication.source = source;
        publication.version = version;
        publication.executable = executable;
        publication.executableFiles = alsoExecutable;
        publish::TPublishOptions options;
        options.averageChunkSize = chunkSize;
        options.storage = publish::EChunkStorage::Raw;
        return publish::TPublisher(options).publish(publication, output);
    }

    // The launcher package, by default with the chunk size the scan cuts at.
    publish::TPublishResult publishLauncher(const QString& version, const QMap<QString, QByteArray>& files,
        const QString& executable = EXECUTABLE, unsigned long chunkSize = SCAN_CHUNKS, const QStringList& alsoExecutable = {})
    {
        launcherPackage = publish(version, files, executable, chunkSize, cdn + "/launcher", alsoExecutable);
        return launcherPackage;
    }

    // Changes the published launcher package document.
    void editLauncherPackage(const std::function<void(QJsonObject&)>& edit)
    {
        QJsonObject document = QJsonDocument::fromJson(launcherPackage.packageJson).object();
        edit(document);
        launcherPackage.packageJson = QJsonDocument(document).toJson();
        writeFile(cdn + "/launcher/package.json", launcherPackage.packageJson);
    }

    // The bundle as an earlier self-update left it: the files (the executable is the old
    // build already) and the full marker; returns the marker.
    QByteArray installLauncher(const QString& version, const QMap<QString, QByteArray>& files, unsigned long chunkSize = SCAN_CHUNKS)
    {
        const publish::TPublishResult installed = publish(version, files, EXECUTABLE, chunkSize, TTestHome::makeDirectory("installed-launcher"));
        for (auto file = files.begin(); file != files.end(); ++file) {
            if (file.key() != EXECUTABLE)
                writeFile(bundleDirectory() + "/" + file.key(), file.value());
        }
        writeFile(bundleDirectory() + "/package.json", installed.packageJson);
        return installed.packageJson;
    }

    QString chunkPath(const publish::TPublishedChunk& chunk) const
    {
        return "/launcher/chunks/" + QFileInfo(chunk.filePath).fileName();
    }

    // The bundle on an exFAT games partition used by the other user, as a player who put
    // it there has it, with room for four copies of the running build and
    // `dataMebibytes` more: laid out anew there, and its launchers run as that user. Why
    // it cannot, or empty; `partition` holds the mount.
    QString putTheBundleOnAGamesPartition(std::unique_ptr<TGamesPartition>& partition, int dataMebibytes)
    {
        const QString unavailable = TOtherUser::takeTheTestHome(bundle.executablePath());
        if (!unavailable.isEmpty())
            return unavailable;
        if (!QDir(bundle.root()).removeRecursively() || !QDir().mkpath(bundle.root())) {
            ADD_FAILURE() << "the bundle cannot be made anew";
            return QStringLiteral("no bundle");
        }
        const int mebibytes = static_cast<int>(4 * oldBuild.size() / (1024 * 1024)) + dataMebibytes;
        partition = std::make_unique<TGamesPartition>(TGamesPartition::EFileSystem::ExFat, bundle.root(), mebibytes);
        if (!partition->whyUnavailable().isEmpty())
            return "no games partition: " + partition->whyUnavailable();
        bundle.layOut();
        bundle.setLauncherPrefix(TOtherUser::commandPrefix());
        return {};
    }

    int launcherChunkRequests() const
    {
        int count = 0;
        for (const QString& target : server.requestTargets())
            count += target.startsWith("/launcher/chunks/") ? 1 : 0;
        return count;
    }

    QByteArray launcherConfiguration(bool withLauncher = true) const
    {
        publish::TLauncherConfigurationDocument configuration;
        if (withLauncher) {
            publish::TLauncherConfigurationDocument::TPackageEntry launcher;
            launcher.name = "Quillon Launcher";
            launcher.directoryName = "launcher";
            launcher.builds.push_back({"linux", "x86_64", "launcher/package.json", {}});
            configuration.launcher = launcher;
        }
        publish::TLauncherConfigurationDocument::TPackageEntry package;
        package.name = "Quillon";
        package.directoryName = "quillon";
        package.builds.push_back({"linux", "x86_64", "quillon/package.json", {}});
        configuration.packages.push_back(package);
        return configuration.toJson();
    }

    void serveConfiguration(const THttpAnswer& answer, int waitNotificationTimeout = 60000)
    {
        server.setAnswer(CONFIGURATION_PATH, answer);
        bundle.writeSettings(TLauncherBundle::settings(server.url(CONFIGURATION_PATH), 20000, waitNotificationTimeout));
    }

    QProcessEnvironment environment(const QString& name = {}, const QString& value = {}) const
    {
        QProcessEnvironment extra = client.environment();
        if (!name.isEmpty())
            extra.insert(name, value);
        return extra;
    }

    // The swap held after `moved` while the test lasts (a minute at most): the file that
    // holds it goes with the test home.
    QProcessEnvironment swapPausedAfter(const QString& moved) const
    {
        const QString holdingFile = TTestHome::root() + "/swap-paused";
        writeFile(holdingFile, {});
        QProcessEnvironment extra = environment(SWAP_PAUSE_AFTER, moved);
        extra.insert(SWAP_PAUSE_WHILE, holdingFile);
        return extra;
    }

    std::optional<int> runToTheEnd(const QStringList& arguments = {}, const QProcessEnvironment& extra = {})
    {
        return bundle.runUntil(arguments, [] { return false; }, extra.isEmpty() ? client.environment() : extra);
    }

    // The client started and every launcher, the restarted one too, has ended.
    void expectClientStartedAndLaunchersGone()
    {
        EXPECT_TRUE(client.waitForStart()) << bundle.readLog().toStdString();
        EXPECT_TRUE(TLauncherBundle::waitForNoRunningLauncher());
    }

    // No staging directory and no ".old" file: a restarted launcher waits for the process
    // that updated and restarted it to let the bundle go before it cleans up.
    void expectNoUpdateLeftovers() const
    {
        EXPECT_FALSE(QFileInfo::exists(bundleDirectory() + "/" + STAGING));
        EXPECT_FALSE(QFileInfo::exists(bundleDirectory() + "/" + EXECUTABLE + ".old")) << bundle.readLog().toStdString();
    }

    // The bundle's markers: the full one holds `full`, and a partial one `partial`;
    // empty means absent.
    void expectMarkers(const QByteArray& full, const QByteArray& partial) const
    {
        const std::pair<QString, QByteArray> markers[] {{"package.json", full}, {"partial-package.json", partial}};
        for (const auto& [name, expected] : markers) {
            const QString path = bundleDirectory() + "/" + name;
            EXPECT_EQ(QFileInfo::exists(path), !expected.isEmpty()) << name.toStdString();
            if (!expected.isEmpty()) {
                EXPECT_TRUE(fileBytes(path) == expected) << name.toStdString();
            }
        }
    }

    // A start from the user's path that gets through to the decision: the default client
    // starts, and every launcher ends. Returns the log of the last one.
    QString startUntilTheClientRuns()
    {
        client.forget();
        EXPECT_EQ(runToTheEnd(), 0);
        expectClientStartedAndLaunchersGone();
        return bundle.readLog();
    }

    // The user starts the launcher from the same path once more.
    void startOnceMore(const QString& version)
    {
        const QString log = startUntilTheClientRuns();
        EXPECT_TRUE(log.contains("Info: Version:  " + version + "  Thread:")) << log.toStdString();
        EXPECT_TRUE(log.contains("onLauncherReadyForAction"));
    }

    TLauncherBundle bundle;
    THttpTestServer server;
    TTestClient client;
    QString cdn;
    const QByteArray oldBuild;
    const QByteArray newBuild;
    const QByteArray laterBuild;
    publish::TPublishResult launcherPackage;
};

}
