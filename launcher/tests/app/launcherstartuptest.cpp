/*
 * Runs a built launcher as a child process against a local HTTP test server and checks how its
 * start-up reacts to good, failing, late, slow and refused configuration downloads. The fixture
 * publishes one client package into a served directory and writes launcher settings that point at
 * the configuration address. It then runs the launcher until its log shows the hand-over marker or
 * the process exits. Each test checks the exit code, the backup file in the application data
 * directory, the server's request counts and patterns in the launcher log. A parameterized suite
 * pairs a server answer and a backup content with the expected ending.
 */
#include "publish/launcherconfigurationdocument.h"
#include "publish/publisher.h"
#include "support/httptestserver.h"
#include "support/launcherbundle.h"
#include "support/testcertificate.h"
#include "support/testhome.h"

#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTimer>

#include "support/testfiles.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

using namespace korva::publish;
using namespace korva::testing;

namespace {

const QString CONFIGURATION_PATH = QStringLiteral("/launcher/xanmetadata.json");
// runUntilHandOver stops as soon as this text appears in the log, and a run that gets this far
// counts as reaching the hand-over.
const QString HAND_OVER = QStringLiteral("onLauncherReadyForAction");
// The failure cases tell the two message boxes apart by these log texts, so they must match the
// launcher's log output exactly.
const QString MAINTENANCE = QStringLiteral("message box: Quillon Online cannot be started");
const QString DISK_ACCESS = QStringLiteral("message box: Quillon Online cannot start");

// A launcher copy in its own directory and a test server that publishes one client
// package ("Quillon", directory "quillon") whose configurations the launcher fetches.
class LauncherStartupTest : public ::testing::Test
{
protected:
    // The bundle is built in the initializer list, before the body creates the source, publishes
    // it and starts serving the cdn directory.
    LauncherStartupTest()
        : bundle(TTestHome::makeDirectory("bundle"), LAUNCHER_EXECUTABLE, LAUNCHER_CATALOGUE)
    {
        const QString source = TTestHome::makeDirectory("source");
        writeFile(source + "/bin/client", "#!/bin/sh\n");
        // Adds the owner execute bit to the stub client so the published executable is runnable.
        QFile::setPermissions(source + "/bin/client", QFile::permissions(source + "/bin/client") | QFileDevice::ExeOwner);
        writeFile(source + "/data/world.dat", QByteArray(4096, 'w'));
        cdn = TTestHome::makeDirectory("cdn");
        TPublication publication;
        publication.source = source;
        publication.assetPaths = QStringList { "data/world.dat" };
        publication.version = "3";
        publication.assetVersion = "7";
        publication.executable = "bin/client";
        // Publishes version 3 with asset version 7, options 64 * 1024 and raw chunk storage, into
        // cdn/quillon. Serving all of cdn lets relative links such as ../quillon/package.json
        // resolve.
        TPublisher(TPublishOptions { 64 * 1024, EChunkStorage::Raw }).publish(publication, cdn + "/quillon");
        server.serveDirectory(cdn);
    }

    // Builds one package with a single linux x86_64 build. The package address is a parameter so a
    // test can make it absolute, while the assets address always stays relative.
    QByteArray launcherConfiguration(const QString& packageUrl = "../quillon/package.json") const
    {
        TLauncherConfigurationDocument configuration;
        TLauncherConfigurationDocument::TPackageEntry package;
        package.name = "Quillon";
        package.directoryName = "quillon";
        package.builds.push_back({ "linux", "x86_64", packageUrl, "../quillon/assets.json" });
        configuration.packages.push_back(package);
        return configuration.toJson();
    }

    // The launcher keeps its last good configuration here, and tests both pre-seed and read this
    // file.
    QString backupPath() const
    {
        return TTestHome::applicationDataDirectory() + "/launchermetadata.json";
    }

    // Runs the launcher until it reaches the hand-over point or ends; the exit code,
    // or nullopt when it was still running at the hand-over point.
    std::optional<int> runUntilHandOver(const QProcessEnvironment& extra = {})
    {
        auto launcher = bundle.start({}, extra);
        QEventLoop loop;
        // The loop quits on whichever comes first: the process finishing, the poll finding the
        // hand-over, or the 180000 ms single shot.
        QObject::connect(launcher.get(), qOverload<int, QProcess::ExitStatus>(&QProcess::finished), &loop, &QEventLoop::quit);
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (bundle.readLog().contains(HAND_OVER))
                loop.quit();
        });
        // The hand-over is only visible in the log file, so the log is re-read every 20 ms.
        poll.start(20);
        QTimer::singleShot(180000, &loop, &QEventLoop::quit);
        loop.exec();
        // If the process ended first, its exit code is returned, or -1 for a crash. Otherwise it
        // is still running at the hand-over, so it is killed and waited on before nullopt is
        // returned, leaving no process behind for the next run.
        if (launcher->state() == QProcess::NotRunning)
            return launcher->exitStatus() == QProcess::NormalExit ? launcher->exitCode() : -1;
        launcher->kill();
        launcher->waitForFinished();
        return std::nullopt;
    }

    TLauncherBundle bundle;
    THttpTestServer server;
    // The served directory, kept so tests can read the published package files directly.
    QString cdn;
};

TEST_F(LauncherStartupTest, LoadsTheConfigurationKeepsABackupAndFetchesThePackageConfigurations)
{
    const QByteArray configuration = launcherConfiguration();
    server.setAnswer(CONFIGURATION_PATH, THttpAnswer::ok(configuration));
    bundle.writeSettings(TLauncherBundle::settings(server.url(CONFIGURATION_PATH)));

    // nullopt means the launcher was still running at the hand-over point.
    EXPECT_EQ(runUntilHandOver(), std::nullopt);
    // The backup must hold exactly the bytes the server sent.
    EXPECT_EQ(readFile(backupPath()), configuration);
    EXPECT_EQ(server.requestCount("/quillon/package.json"), 1); // relative links resolve against the document
    EXPECT_EQ(server.requestCount("/quillon/assets.json"), 1);
    const QString log = bundle.readLog();
    EXPECT_FALSE(log.contains("showWaitSplashScreen")) << "no splash screen within the wait time-out";
    // The launcher is expected to leave a quillon-launcher symbolic link to its own executable in
    // the application data directory.
    const QString link = TTestHome::applicationDataDirectory() + "/quillon-launcher";
    EXPECT_EQ(QFileInfo(link).symLinkTarget(), bundle.executablePath());
}

TEST_F(LauncherStartupTest, ShowsTheSplashScreenWhenTheStartTakesLongerThanTheWaitTimeOut)
{
    // The answer is delayed by 1500 ms, while the settings pass 100 as the wait time-out, so the
    // splash screen has to show before the hand-over. 20000 is the error time-out, as in the
    // failure cases.
    server.setAnswer(CONFIGURATION_PATH, THttpAnswer::ok(launcherConfiguration()).delayedBy(1500));
    bundle.writeSettings(TLauncherBundle::settings(server.url(CONFIGURATION_PATH), 20000, 100));

    EXPECT_EQ(runUntilHandOver(), std::nullopt);
    const QString log = bundle.readLog();
    EXPECT_TRUE(log.contains("showWaitSplashScreen :/images/launcher/LauncherLogo_QT.png")) << log.toStdString();
    // Besides appearing, the splash line must come earlier in the log than the hand-over.
    EXPECT_LT(log.indexOf("showWaitSplashScreen"), log.indexOf(HAND_OVER));
}

// One launcher start: what the configuration address answers, what backup lies on disk, and how
// the start must end.
struct TFailureCase
{
    const char* name;
    std::optional<THttpAnswer> answer; // none: nothing listens
    std::optional<QByteArray> backup;  // none: no backup file
    // Passed as the second settings argument. lateAnswerIgnored sets 200 so that its 3000 ms
    // answer arrives after it.
    int errorTimeout;
    std::optional<int> exitCode;       // none: reaches the hand-over point
    // Text that must appear somewhere in the launcher log.
    QString logText;
};

// Makes gtest print a case by its name rather than dumping the struct's bytes.
void PrintTo(const TFailureCase& c, std::ostream* os)
{
    *os << c.name;
}

class LauncherStartupFailureTest : public LauncherStartupTest, public ::testing::WithParamInterface<TFailureCase>
{
};

TEST_P(LauncherStartupFailureTest, EndsAsExpected)
{
    const TFailureCase& c = GetParam();
    QUrl configurationUrl;
    std::unique_ptr<THttpTestServer> closed;
    if (c.answer) {
        server.setAnswer(CONFIGURATION_PATH, *c.answer);
        configurationUrl = server.url(CONFIGURATION_PATH);
    } else {
        // A second server exists only to hand out an address. Once it is destroyed, that port
        // refuses connections.
        closed = std::make_unique<THttpTestServer>();
        configurationUrl = closed->url(CONFIGURATION_PATH);
        closed.reset(); // connection refused from now on
    }
    // A null backup is replaced by a real configuration, while a non-null empty QByteArray("")
    // stays empty. This is how serverDownEmptyBackup differs from GOOD.
    const QByteArray backup = c.backup ? (c.backup->isNull() ? launcherConfiguration() : *c.backup) : QByteArray();
    if (c.backup)
        writeFile(backupPath(), backup);
    // Without a backup, no file is written, so the launcher finds none.
    bundle.writeSettings(TLauncherBundle::settings(configurationUrl, c.errorTimeout));

    EXPECT_EQ(runUntilHandOver(), c.exitCode);
    EXPECT_TRUE(bundle.readLog().contains(c.logText)) << bundle.readLog().toStdString();
    if (c.backup) {
        EXPECT_EQ(readFile(backupPath()), backup) << "the backup is never replaced by a failed or late answer";
    }
}

// A null backup text stands for a good launcher configuration.
const QByteArray GOOD = QByteArray();

// 403, 404, empty and unparsable answers end with exit code 1 and the maintenance box even though
// a good backup exists. A 500, a refused connection or an answer later than the error time-out
// fall back to the backup and reach the hand-over. With the server down, a missing or empty backup
// gives the maintenance box, and a "{" backup gives the disk access box.
INSTANTIATE_TEST_SUITE_P(Cases, LauncherStartupFailureTest,
    ::testing::Values(
        TFailureCase { "refused", THttpAnswer::withStatus(403), GOOD, 20000, 1, MAINTENANCE },
        TFailureCase { "notFound", THttpAnswer::withStatus(404), GOOD, 20000, 1, MAINTENANCE },
        TFailureCase { "emptyAnswer", THttpAnswer::ok(""), GOOD, 20000, 1, MAINTENANCE },
        TFailureCase { "unparsable", THttpAnswer::ok("{ not json"), GOOD, 20000, 1, MAINTENANCE },
        TFailureCase { "serverErrorUsesBackup", THttpAnswer::withStatus(500), GOOD, 20000, std::nullopt, HAND_OVER },
        TFailureCase { "lateAnswerIgnored", THttpAnswer::ok("{\"packages\": []}").delayedBy(3000), GOOD, 200, std::nullopt, HAND_OVER },
        TFailureCase { "serverDownUsesBackup", std::nullopt, GOOD, 20000, std::nullopt, HAND_OVER },
        TFailureCase { "serverDownWithoutBackup", std::nullopt, std::nullopt, 20000, 1, MAINTENANCE },
        TFailureCase { "serverDownEmptyBackup", std::nullopt, QByteArray(""), 20000, 1, MAINTENANCE },
        TFailureCase { "serverDownUnparsableBackup", std::nullopt, QByteArray("{"), 20000, 1, DISK_ACCESS }),
    [](const ::testing::TestParamInfo<TFailureCase>& info) { return std::string(info.param.name); });

TEST_F(LauncherStartupTest, OfflineStartReadsTheInstalledConfigurationsFromTheMarkers)
{
    writeFile(backupPath(), launcherConfiguration());
    // Copies the published package and asset configurations to where an installed package is
    // looked for.
    const QString installed = TTestHome::applicationDataDirectory() + "/packages/quillon.app";
    writeFile(installed + "/package.json", readFile(cdn + "/quillon/package.json"));
    writeFile(installed + "/assets.json", readFile(cdn + "/quillon/assets.json"));
    // The 500 makes the launcher start from the backup, and the checks below show it then takes
    // the package configurations from the installed copies.
    server.setAnswer(CONFIGURATION_PATH, THttpAnswer::withStatus(500));
    bundle.writeSettings(TLauncherBundle::settings(server.url(CONFIGURATION_PATH)));

    EXPECT_EQ(runUntilHandOver(), std::nullopt);
    EXPECT_EQ(server.requestCount("/quillon/package.json"), 0) << "offline, nothing is fetched from the server";
    EXPECT_FALSE(bundle.readLog().contains("Download of package configuration/asset from configuration"));
}

TEST_F(LauncherStartupTest, BackupThatCannotBeWrittenEndsInTheDiskAccessBox)
{
    QDir().mkpath(backupPath()); // a directory where the file belongs
    server.setAnswer(CONFIGURATION_PATH, THttpAnswer::ok(launcherConfiguration()));
    bundle.writeSettings(TLauncherBundle::settings(server.url(CONFIGURATION_PATH)));

    QByteArray output;
    // run waits for the launcher to finish, which must happen with exit code 1 rather than at a
    // hand-over.
    EXPECT_EQ(bundle.run({}, &output), 1);
    EXPECT_TRUE(bundle.readLog().contains(DISK_ACCESS)) << bundle.readLog().toStdString();
}

// A configuration server whose certificate has expired is refused, the start goes on
// from the backup, and the log that support reads names the fault and the dates.
TEST_F(LauncherStartupTest, ARefusedCertificateIsNamedInTheLog)
{
    // The validity window lies entirely in the past, so the TLS handshake fails as expired.
    TCertificateSpec expired;
    expired.notBefore = QDateTime(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC);
    expired.notAfter = QDateTime(QDate(2021, 1, 1), QTime(0, 0), Qt::UTC);
    THttpTestServer tls(makeSelfSignedCertificate(TTestHome::makeDirectory("certificates"), "expired", expired));
    tls.setAnswer(CONFIGURATION_PATH, THttpAnswer::ok(launcherConfiguration()));
    // The backup points the package at the plain server's absolute address, so the start can go on
    // without the TLS server.
    writeFile(backupPath(), launcherConfiguration(server.url("/quillon/package.json").toString()));
    bundle.writeSettings(TLauncherBundle::settings(tls.url(CONFIGURATION_PATH)));

    EXPECT_EQ(runUntilHandOver(), std::nullopt);
    // The handshake fails before any request is made, so the TLS server records none.
    EXPECT_EQ(tls.requests().size(), 0);
    const QString log = bundle.readLog();
    // The log line must carry the TLS error text and the certificate's subject and validity window
    // in UTC.
    const QString line = QStringLiteral(
        "Critical: Download of configuration failed: \"SSL handshake failed \\(.*The certificate has expired.*; "
        "certificate CN=127\\.0\\.0\\.1, valid 2020-01-01 00:00:00 to 2021-01-01 00:00:00 UTC\\)\"");
    EXPECT_TRUE(log.contains(QRegularExpression(line))) << log.toStdString();
}

// A server that keeps a package configuration coming, too slowly for the rate rule or
// below the floor on its average rate, cannot hold the start: the package is dropped for
// this start and the launcher reaches its decision.
TEST_F(LauncherStartupTest, ASlowPackageConfigurationIsDroppedAndTheLauncherGoesOn)
{
    struct TCase
    {
        const char* name;
        THttpAnswer answer;
        // Always passed to the launcher through the environment.
        QString rateWindowMs;
        // Empty: as built.
        QString floorGraceMs;
        QString floorBytesPerSecond;
        // A pattern.
        QString reason;
        // A literal prefix, escaped before matching.
        QString warning;
    };
    // Well above the rate rule, this one would take about half an hour.
    const QByteArray large(4 * 1024 * 1024, ' ');
    const std::vector<TCase> cases {
        // One byte every two seconds keeps Qt's transfer time-out from ever firing.
        {"below the rate rule", THttpAnswer::ok(readFile(cdn + "/quillon/package.json")).trickled(1, 2000), "1000", "", "",
            QRegularExpression::escape("\"Fewer than 1024 bytes in 1000 ms, abandoned as a time-out\""), "Transfer too slow:"},
        // 2200 bytes a second: above the rate rule, far below the floor.
        {"below the floor", THttpAnswer::ok(large).trickled(1100, 500), "2000", "3000", "16384",
            R"("The answer kept \d+ bytes/s over \d+\.\d s, below the floor of 16384 bytes/s")", "Transfer below its floor:"},
    };
    // Each case reuses the fixture's server and bundle, so the answers and settings are set again
    // every time.
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.name);
        // The configuration answer is reset on every pass, and only the package configuration
        // answer changes between cases.
        server.setAnswer(CONFIGURATION_PATH, THttpAnswer::ok(launcherConfiguration()));
        server.setAnswer("/quillon/package.json", test.answer);
        bundle.writeSettings(TLauncherBundle::settings(server.url(CONFIGURATION_PATH)));
        // The hand-over is looked for in the log, which the last case left.
        QFile::remove(bundle.logFilePath());
        QProcessEnvironment environment;
        // The floor variables are set only when floorGraceMs is non-empty, so the first case keeps
        // the launcher's built-in floor. In the second case, 1100 bytes every 500 ms is 2200
        // bytes/s, well under the 16384 floor once the 3000 ms grace is over.
        environment.insert("QUILLON_LAUNCHER_TEST_TRANSFER_RATE_WINDOW_MS", test.rateWindowMs);
        if (!test.floorGraceMs.isEmpty()) {
            environment.insert("QUILLON_LAUNCHER_TEST_DOCUMENT_FLOOR_GRACE_MS", test.floorGraceMs);
            environment.insert("QUILLON_LAUNCHER_TEST_DOCUMENT_FLOOR_BYTES_PER_SECOND", test.floorBytesPerSecond);
        }

        // The launcher must still reach the hand-over even though the package configuration
        // failed.
        EXPECT_EQ(runUntilHandOver(environment), std::nullopt);
        const QString log = bundle.readLog();
        EXPECT_TRUE(log.contains(HAND_OVER)) << log.toStdString();
        // The package configuration fails as a download, with the address and the reason.
        const QString address = R"(QUrl\("http://127\.0\.0\.1:\d+/\S*quillon/package\.json"\))";
        EXPECT_TRUE(log.contains(QRegularExpression(
            "Download of package configuration/asset from configuration " + address + " failed: " + test.reason)))
            << log.toStdString();
        // The warning must name the same address as the failed download.
        EXPECT_TRUE(log.contains(QRegularExpression("Warning: " + QRegularExpression::escape(test.warning) + " " + address)))
            << log.toStdString();
    }
}

}
