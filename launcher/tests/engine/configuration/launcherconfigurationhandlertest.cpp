/*
 * Tests the launcher configuration handler against a local HTTP test server. Small helpers build
 * the JSON documents, and create() writes a settings INI into a fresh directory and makes a new
 * download pool and handler. The handler's signals are recorded as short words in an event list,
 * and a load counts as done once the last word ends it and the pool has no unfinished downloads.
 * Most tests are tables of cases run in a loop, each case clearing the application data directory
 * and re-creating the handler, so only the server's answers and request counts carry over between
 * cases. The checks compare the event list, which document was loaded, the backup file afterwards
 * and each package's configuration state.
 */
#include "engine/configuration/documentbounds.h"
#include "engine/configuration/launcherconfigurationhandler.h"
#include "engine/configuration/launcherconfigurationreader.h"
#include "engine/configuration/launcherfilesystemhelper.h"
#include "engine/package/package.h"
#include "engine/package/packagebuild.h"
#include "engine/configuration/packageconfigurationreader.h"

#include "shared/net/downloadpool.h"
#include "shared/net/networkaccessmanager.h"
#include "shared/net/qnetworkaccessmanagerwrapper.h"

#include "support/environmentvariable.h"
#include "support/httptestserver.h"
#include "support/messagecapture.h"
#include "support/testhome.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include "support/testfiles.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <vector>

#include <unistd.h>

using korva::launcher::TLauncherConfigurationException;
using korva::launcher::TLauncherConfigurationHandler;
using korva::launcher::TLauncherFilesystemHelper;
using korva::launcher::TPackage;
using korva::testing::TEnvironmentVariable;
using korva::testing::TMessageCapture;
using korva::testing::THttpAnswer;
using korva::testing::THttpTestServer;
using korva::testing::TTestHome;

using korva::testing::setImmutable;
using korva::testing::writeFile;

namespace {

// Upper limit for each qWaitFor: a passing wait returns as soon as its condition holds, so this
// bound only costs time when a case hangs.
constexpr int GENEROUS_WAIT_MS = 30000;
// Every test serves the launcher configuration here. Relative links inside it resolve beside it,
// so build("a/package.json") is answered by the server's "/launcher/a/package.json".
const QString CONFIGURATION_PATH = QStringLiteral("/launcher/config.json");

// Without whitespace, so padded() can bring a document to an exact byte count by adding only
// trailing blanks.
QByteArray compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// An x86_64 build whose OS defaults to "linux", the one the tables treat as this machine's;
// "windows" builds are the ones that never match. A missing optional leaves out the "assetsurl"
// key, while an empty QString still inserts it, which is how the empty asset address cases differ
// from the no-address ones.
QJsonObject build(const QString& url, const std::optional<QString>& assets = std::nullopt, const QString& os = "linux")
{
    QJsonObject object { { "os", os }, { "architecture", "x86_64" }, { "url", url } };
    if (assets)
        object.insert("assetsurl", *assets);
    return object;
}

// The name doubles as the directory name, which is why the offline test puts each package's marker
// files under its own name.
QJsonObject package(const QString& name, const QJsonArray& builds)
{
    return QJsonObject { { "name", name }, { "directoryname", name }, { "builds", builds } };
}

// The "launcher" and "hints" keys appear only when given; an empty hints text means the document
// has no hints key at all.
QByteArray launcherDocument(const QJsonArray& packages, const std::optional<QJsonObject>& launcher = std::nullopt,
    const QString& hints = QString())
{
    QJsonObject document { { "packages", packages } };
    if (launcher)
        document.insert("launcher", *launcher);
    if (!hints.isEmpty())
        document.insert("hints", hints);
    return compact(document);
}

// The relative executable keeps the document acceptable; the tests pass "../outside" or
// "/bin/launcher" where they expect the reader to refuse it.
QByteArray packageDocument(const QString& version, const QString& executable = "bin/client")
{
    return compact(QJsonObject { { "version", version }, { "executable", executable } });
}

// An asset document holds only a version; together with a package document of version "1" it
// yields the state "P1 A2" when this one carries "2".
QByteArray assetDocument(const QString& version)
{
    return compact(QJsonObject { { "version", version } });
}

// "missing", "dir" or the file's contents.
QString fileState(const QString& path)
{
    // Existence is checked before directory-ness, so an absent path gives "missing" and an
    // occupied directory gives "dir"; anything else is read and returned as UTF-8 text.
    const QFileInfo info(path);
    if (!info.exists())
        return "missing";
    if (info.isDir())
        return "dir";
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return QString::fromUtf8(file.readAll());
}

// The configuration a package ended with: its combined version, "none" when the
// build holds nothing, "not initialised" when a refused document was attached.
QString configurationState(const TPackage& package)
{
    // Only the first build that matches this machine counts. No matching build, or a build without
    // a package configuration, gives "none".
    const korva::launcher::TPackageBuild* build = package.findBuildMatchingLocalArchitectureAndOS();
    const korva::launcher::TPackageConfigurationReader* configuration = build ? build->packageConfiguration() : nullptr;
    if (!configuration)
        return "none";
    // The combined version reads as "P1 A2" in the tables, or "P1 A?" when the build has no asset
    // document.
    return configuration->initializedSuccessfully() ? configuration->combinedPackageAndAssetVersion() : "not initialised";
}

// Mirrors the three INI values create() writes. An empty configurationUrl leaves
// launcherConfiguration blank, which is the "URL rejected by the pool" case.
struct TSettings
{
    QString configurationUrl;
    qint64 downloadErrorTimeout = 60000;
    bool nocache = false;
};

// One handler with a pool of its own, driven as the application drives it: the
// package configurations are asked for as soon as the launcher configuration is there.
class LauncherConfigurationHandlerTest : public ::testing::Test
{
protected:
    // Clearing the directory first keeps a backup or marker from an earlier test out of this one;
    // the two paths are where the tests put the backup copy and the installed package markers.
    void SetUp() override
    {
        QDir(TTestHome::applicationDataDirectory()).removeRecursively();
        backupPath = TTestHome::applicationDataDirectory() + "/launchermetadata.json";
        packagesDirectory = TTestHome::applicationDataDirectory() + "/packages";
    }

    // The handler goes before the pool, so no handler outlives the download pool it was built
    // around.
    void TearDown() override
    {
        handler.reset();
        pool.reset();
        // A case leaves a file where the packages directory belongs.
        QDir(TTestHome::applicationDataDirectory()).removeRecursively();
    }

    QString configurationUrl() const { return server.url(CONFIGURATION_PATH).toString(); }

    // Dropping the previous handler and pool before clearing the events keeps the old handler's
    // signals out of the new case's list.
    void create(const TSettings& settings, bool drive = true)
    {
        handler.reset();
        pool.reset();
        events.clear();
        // The test name plus a rising counter gives every create() its own directory, even across
        // the cases of one looped test.
        const QString directory = TTestHome::makeDirectory(QStringLiteral("handler-%1-%2")
                                                               .arg(::testing::UnitTest::GetInstance()->current_test_info()->name())
                                                               .arg(++instances));
        QFile ini(directory + "/launchersettings.ini");
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        // %1 and %2 are filled by the two-string arg(), then the timeout fills %3; the packages
        // directory and the three marker file names are the same in every case.
        ini.write(QStringLiteral("[URLS]\nlauncherConfiguration=%1\nappendNocacheToPackageUrls=%2\n"
                                 "[DIRECTORIES]\npackages=packages\n"
                                 "[FILES]\npackageFile=package.json\npartialPackageFile=partial-package.json\nassetFile=assets.json\n"
                                 "[TIMING]\ndownloadErrorTimeout=%3\n")
                      .arg(settings.configurationUrl, settings.nocache ? "true" : "false")
                      .arg(settings.downloadErrorTimeout)
                      .toUtf8());
        ini.close();
        filesystemHelper = std::make_shared<TLauncherFilesystemHelper>(directory);
        auto network = std::make_shared<shared::QNetworkAccessManagerWrapper>(std::make_shared<shared::TNetworkAccessManager>());
        pool = std::make_shared<shared::TDownloadPool>(6, network, nullptr, true);
        // The handler gets the pool and the helper over the directory that holds the INI just
        // written.
        handler = std::make_unique<TLauncherConfigurationHandler>(pool, filesystemHelper);

        // The recorders are connected before the driving slot below, and Qt calls slots in
        // connection order, so "loaded" is logged before the package step can log "finished" or
        // "disk".
        QObject::connect(handler.get(), &TLauncherConfigurationHandler::mainConfigurationLoaded, [this] { events << "loaded"; });
        QObject::connect(handler.get(), &TLauncherConfigurationHandler::mainConfigurationDownloadFailed, [this] { events << "refused"; });
        QObject::connect(handler.get(), &TLauncherConfigurationHandler::diskAccessFailed, [this] { events << "disk"; });
        QObject::connect(handler.get(), &TLauncherConfigurationHandler::packageConfigurationDownloadsFinished, [this] { events << "finished"; });
        // With drive set, a loaded configuration at once asks for the package configurations, as
        // the application does; FailuresInsideTheSlotsBecomeDiskAccessFailures passes false and
        // wires this itself per case, or not at all.
        if (drive) {
            QObject::connect(handler.get(), &TLauncherConfigurationHandler::mainConfigurationLoaded, handler.get(),
                &TLauncherConfigurationHandler::loadPackageConfigurationsOfSameArchitectureAndOS);
        }
    }

    // A load is done only after some event and with an empty pool, and the last event must end it.
    // "loaded" alone does not, because the package step still follows: {"disk", "loaded",
    // "finished"} counts as done, {"loaded"} does not.
    bool settled() const
    {
        if (events.isEmpty() || pool->getNumberOfUnfinishedDownloads() != 0)
            return false;
        const QString last = events.last();
        return last == "finished" || last == "refused" || last == "disk";
    }

    // Starts the load and waits until the handler has nothing left to do.
    void load()
    {
        // The failure message lists the events so far, which shows where a hung load stopped.
        handler->loadMainConfiguration();
        EXPECT_TRUE(QTest::qWaitFor([this] { return settled(); }, GENEROUS_WAIT_MS)) << events.join(", ").toStdString();
    }

    // The name of the configuration's first package, which tells the documents apart.
    QString loadedDocument() const
    {
        // ONLINE, BACKUP and REFUSED differ in the first package's name, so that name tells which
        // document the handler kept.
        const auto& configuration = handler->getMainConfiguration();
        if (!configuration)
            return "none";
        return configuration->packages().empty() ? "no packages" : configuration->packages().front()->packageName();
    }

    // Needs a loaded main configuration; gives null when no package has the name.
    std::shared_ptr<TPackage> packageNamed(const QString& name) const
    {
        for (const auto& candidate : handler->getMainConfiguration()->packages()) {
            if (candidate->packageName() == name)
                return candidate;
        }
        return nullptr;
    }

    // Declared first, so the server outlives every other member.
    THttpTestServer server;
    QString backupPath;
    QString packagesDirectory;
    std::shared_ptr<TLauncherFilesystemHelper> filesystemHelper;
    std::shared_ptr<shared::TDownloadPool> pool;
    std::unique_ptr<TLauncherConfigurationHandler> handler;
    // The recorded signal words, in order of emission.
    QStringList events;
    // Only feeds create()'s directory names.
    int instances = 0;
};

// The document followed by blanks up to exactly `size` bytes.
QByteArray padded(const QByteArray& json, qint64 size)
{
    // Needs size of at least json.size(). Blanks are JSON whitespace, so the document still parses
    // and only its length changes: a 36-byte document padded to the bound is exactly the bound.
    return json + QByteArray(int(size - json.size()), ' ');
}

// Packages for another machine only, so the package step ends at once.
const QByteArray ONLINE = launcherDocument({ package("Online", { build("a.json", std::nullopt, "windows") }) });
// Same shape as ONLINE under another name. Both have only a "windows" build, so no package matches
// and "finished" follows "loaded" with no package download.
const QByteArray BACKUP = launcherDocument({ package("Backup", { build("a.json", std::nullopt, "windows") }) });
// A package whose name holds a slash and that has no builds; the cases expect the reader to refuse
// this document, whether it comes from the server or the backup.
const QByteArray REFUSED = launcherDocument({ package("a/b", {}) });

TEST_F(LauncherConfigurationHandlerTest, MainConfigurationComesFromTheServerOrTheBackupOrNowhere)
{
    // backup and backupAfter use fileState()'s words; timeout is written as the INI's
    // downloadErrorTimeout.
    struct Case {
        const char* name;
        THttpAnswer answer;
        QString backup;  // "missing", "dir" or the contents
        QStringList events;
        QString loaded;  // the document the handler ends with
        QString backupAfter;
        qint64 timeout = 60000;
        bool late = false;  // the answer is held back until the backup has been read
        bool invalidUrl = false;
    };
    const QString online = QString::fromUtf8(ONLINE);
    const QString backup = QString::fromUtf8(BACKUP);
    // For example "500 reads the backup": the server error makes the handler read BACKUP, log
    // "loaded" and "finished", and leave the file as it was. A 403 or 404 instead ends in
    // "refused" without reading the backup that is present.
    const std::vector<Case> cases {
        { "fast good answer", THttpAnswer::ok(ONLINE), "missing", { "loaded", "finished" }, "Online", online },
        { "good answer replaces the backup", THttpAnswer::ok(ONLINE), backup, { "loaded", "finished" }, "Online", online },
        { "answer after the timer fired", THttpAnswer::ok(ONLINE), backup, { "loaded", "finished" }, "Backup", backup, 0, true },
        { "refusal after the timer fired", THttpAnswer::withStatus(404), backup, { "loaded", "finished" }, "Backup", backup, 0, true },
        { "negative timeout", THttpAnswer::ok(ONLINE), backup, { "loaded", "finished" }, "Backup", backup, -5, true },
        { "URL rejected by the pool", THttpAnswer::ok(ONLINE), backup, { "loaded", "finished" }, "Backup", backup, 0, false, true },
        { "403", THttpAnswer::withStatus(403), backup, { "refused" }, "none", backup },
        { "404", THttpAnswer::withStatus(404), backup, { "refused" }, "none", backup },
        { "500 reads the backup", THttpAnswer::withStatus(500), backup, { "loaded", "finished" }, "Backup", backup },
        { "empty answer", THttpAnswer::ok(""), backup, { "refused" }, "none", backup },
        { "answer does not parse", THttpAnswer::ok("{\"packages\": ["), backup, { "refused" }, "none", backup },
        { "answer refused by the reader", THttpAnswer::ok(REFUSED), backup, { "refused" }, "none", backup },
        { "missing backup", THttpAnswer::withStatus(500), "missing", { "refused" }, "none", "missing" },
        { "empty backup", THttpAnswer::withStatus(500), "", { "refused" }, "none", "" },
        { "backup does not parse", THttpAnswer::withStatus(500), "{", { "disk" }, "none", "{" },
        { "backup refused by the reader", THttpAnswer::withStatus(500), QString::fromUtf8(REFUSED), { "disk" }, "none",
            QString::fromUtf8(REFUSED) },
        { "backup cannot be written", THttpAnswer::ok(ONLINE), "dir", { "disk", "loaded", "finished" }, "Online", "dir" },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Each case starts without a backup unless it writes one below.
        QDir(TTestHome::applicationDataDirectory()).removeRecursively();
        // A directory with a child at the backup's path can be neither read as the document nor
        // replaced by a file; in "backup cannot be written" the online document still loads, after
        // a "disk" event.
        if (test.backup == "dir")
            QDir().mkpath(backupPath + "/occupied");
        else if (test.backup != "missing")
            writeFile(backupPath, test.backup.toUtf8());
        // A copy, because the cases are const and a late answer must be held back.
        THttpAnswer answer = test.answer;
        if (test.late)
            answer.heldUntilReleased();
        // The same path is re-answered each case, so one case's answer never serves the next.
        server.setAnswer(CONFIGURATION_PATH, answer);
        // The timeout of 0 or -5 in the late cases makes the wait end at once, before the held
        // answer can arrive.
        create({ test.invalidUrl ? QString() : configurationUrl(), test.timeout });

        handler->loadMainConfiguration();
        // In the late cases the backup's "finished" comes first, and only then is the held request
        // let go.
        if (test.late) {
            // The wait ends the request, whether it reached the server by then or not;
            // an answer that comes all the same is ignored.
            ASSERT_TRUE(QTest::qWaitFor([&] { return events.contains("finished"); }, GENEROUS_WAIT_MS));
            // Releasing keeps a held request from lasting into the next case.
            server.releaseHeldRequests();
        }
        ASSERT_TRUE(QTest::qWaitFor([this] { return settled(); }, GENEROUS_WAIT_MS)) << events.join(", ").toStdString();
        // An error timer of no time left running would fire here and load a second time.
        QCoreApplication::processEvents();

        EXPECT_EQ(events, test.events);
        EXPECT_EQ(loadedDocument(), test.loaded);
        EXPECT_EQ(fileState(backupPath), test.backupAfter);
    }
}

// An earlier build's run as root leaves the backup as root's file, which the user could
// never rewrite: it gives way to a new file of the user's, with a warning. Only where the
// directory cannot be written does the failure stay.
TEST_F(LauncherConfigurationHandlerTest, ABackupOfAnotherOwnerIsReplacedWithAWarningUnlessItsDirectoryCannotBeWritten)
{
    // A uid other than root's; the expected warning below names it.
    constexpr uid_t otherUser = 65534;
    // Handing a file to another uid needs root, so other runs skip.
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can hand a file to another user";
    struct Case {
        const char* name;
        bool immutableDirectory;
        QStringList events;
        QString backupAfter;
        uid_t ownerAfter;
    };
    const std::vector<Case> cases {
        { "directory that can be written", false, { "loaded", "finished" }, QString::fromUtf8(ONLINE), ::geteuid() },
        { "directory that cannot be written", true, { "disk", "loaded", "finished" }, QString::fromUtf8(BACKUP), otherUser },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        QDir(TTestHome::applicationDataDirectory()).removeRecursively();
        // A BACKUP copy owned by the other user: the writable case must end with ONLINE and root
        // as owner, the immutable one with BACKUP still owned by the other user.
        writeFile(backupPath, BACKUP);
        ASSERT_EQ(::chown(QFile::encodeName(backupPath).constData(), otherUser, otherUser), 0);
        // Some file systems cannot set the immutable flag, and then the case cannot be built.
        if (test.immutableDirectory && !setImmutable(TTestHome::applicationDataDirectory(), true))
            GTEST_SKIP() << "the file system cannot make a directory immutable";
        server.setAnswer(CONFIGURATION_PATH, THttpAnswer::ok(ONLINE));
        TMessageCapture capture;
        create({ configurationUrl() });
        // The spy keeps the signal's message argument for the check at the end.
        QSignalSpy diskFailures(handler.get(), &TLauncherConfigurationHandler::diskAccessFailed);
        load();
        // Cleared right after the load, before any check can fail, so the next case and TearDown
        // can still remove the directory.
        setImmutable(TTestHome::applicationDataDirectory(), false);

        EXPECT_EQ(events, test.events);
        EXPECT_EQ(fileState(backupPath), test.backupAfter);
        EXPECT_EQ(QFileInfo(backupPath).ownerId(), test.ownerAfter);
        const QString warning = backupPath + " belonged to user 65534 and was replaced by a new file";
        // The replacement warning appears exactly once where the directory can be written and
        // never where it cannot.
        EXPECT_EQ(capture.matching(warning).size(), test.immutableDirectory ? 0 : 1) << capture.messages().join('\n').toStdString();
        // The message is only compared when there is exactly one failure; a wrong count already
        // shows in the event comparison.
        if (test.immutableDirectory && diskFailures.count() == 1) {
            EXPECT_EQ(diskFailures.at(0).at(0).toString(), QStringLiteral("I/O error on file '%1': Operation not permitted").arg(backupPath));
        }
    }
}

// The wait for the launcher configuration ends within a bound whatever the settings
// say, and the log tells support what followed.
TEST_F(LauncherConfigurationHandlerTest, WhenTheWaitForTheConfigurationEndsALineSaysWhetherTheBackupIsUsed)
{
    struct Case {
        const char* name;
        qint64 timeout;
        std::optional<QByteArray> deadlineHook;
        bool backup;
        QStringList events;
        QString line;
    };
    // The timeout is written to the INI; the lines expect it back in milliseconds, as in "within
    // 300 ms".
    const std::vector<Case> cases {
        { "with a backup", 300, std::nullopt, true, { "loaded", "finished" }, "did not come within 300 ms, reading the backup copy" },
        { "without a backup", 300, std::nullopt, false, { "refused" }, "did not come within 300 ms, and there is no backup copy" },
        // The hook shortens the bound, which holds whatever the settings say.
        { "a time-out beyond the bound", 2000000000, QByteArray("500"), true, { "loaded", "finished" },
            "did not come within 500 ms, reading the backup copy" },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        QDir(TTestHome::applicationDataDirectory()).removeRecursively();
        if (test.backup)
            writeFile(backupPath, BACKUP);
        // The held answer never arrives in time, so only the end of the wait decides what happens.
        server.setAnswer(CONFIGURATION_PATH, THttpAnswer::ok(ONLINE).heldUntilReleased());
        // Sets the deadline hook for this case; the first two cases pass no value.
        const TEnvironmentVariable hook("QUILLON_LAUNCHER_TEST_DOCUMENT_DEADLINE_MS", test.deadlineHook);
        TMessageCapture capture;
        create({ configurationUrl(), test.timeout });
        handler->loadMainConfiguration();
        // The wait ends on "finished" when there is a backup and on "refused" when there is none.
        EXPECT_TRUE(QTest::qWaitFor([this] { return !events.isEmpty() && events.last() != "loaded"; }, GENEROUS_WAIT_MS))
            << events.join(", ").toStdString();
        EXPECT_EQ(events, test.events);
        // The expected log line names the configuration URL as QUrl prints it, then the case's
        // ending.
        const QString line = QStringLiteral("Download of configuration QUrl(\"%1\") %2").arg(configurationUrl(), test.line);
        EXPECT_EQ(capture.matching(line).size(), 1) << capture.messages().join('\n').toStdString();
        // Its answer would come too late to count: the request ends with the wait, and the
        // slot is free for the documents that follow.
        EXPECT_EQ(pool->getNumberOfUnfinishedDownloads(), 0);
        // Waiting for the server to see no open connection first means the release below answers
        // nobody.
        EXPECT_TRUE(QTest::qWaitFor([this] { return server.inFlight() == 0; }, GENEROUS_WAIT_MS));
        server.releaseHeldRequests();
    }
}

TEST_F(LauncherConfigurationHandlerTest, PackageConfigurationsOfTheMatchingBuilds)
{
    // "a/" gives versions 1 and 2, so a good build reads "P1 A2". both.json holds a version and an
    // executable, so it passes as either kind of document and yields "P5 A5". bad.json is cut off,
    // escape.json points its executable outside and empty.json is empty.
    server.setAnswer("/launcher/a/package.json", THttpAnswer::ok(packageDocument("1")));
    server.setAnswer("/launcher/a/assets.json", THttpAnswer::ok(assetDocument("2")));
    server.setAnswer("/launcher/both.json", THttpAnswer::ok(compact({ { "version", "5" }, { "executable", "bin/client" } })));
    server.setAnswer("/launcher/bad.json", THttpAnswer::ok("{\"version\": "));
    server.setAnswer("/launcher/escape.json", THttpAnswer::ok(packageDocument("1", "../outside")));
    server.setAnswer("/launcher/empty.json", THttpAnswer::ok(""));

    struct Case {
        const char* name;
        QJsonArray builds;
        QString state;
        bool nocache = false;
    };
    // "first matching build": the "windows" bad.json is skipped, the linux a/package.json is taken
    // and the later linux bad.json is never used, giving "P1 A?".
    const std::vector<Case> cases {
        { "relative links", { build("a/package.json", "a/assets.json") }, "P1 A2" },
        { "absolute links",
            { build(server.url("/launcher/a/package.json").toString(), server.url("/launcher/a/assets.json").toString()) }, "P1 A2" },
        { "with cache-busting", { build("a/package.json", "a/assets.json") }, "P1 A2", true },
        { "no asset address", { build("a/package.json") }, "P1 A?" },
        { "no asset address with cache-busting", { build("a/package.json") }, "P1 A?", true },
        // An empty text is the document's directory, which the server does not serve.
        { "empty asset address", { build("a/package.json", "") }, "none" },
        { "equal package and asset addresses", { build("both.json", "both.json") }, "P5 A5" },
        { "equal addresses with cache-busting", { build("both.json", "both.json") }, "P5 A5", true },
        { "no matching build", { build("a/package.json", "a/assets.json", "windows") }, "none" },
        { "first matching build", { build("bad.json", std::nullopt, "windows"), build("a/package.json"), build("bad.json") }, "P1 A?" },
        { "package configuration does not parse", { build("bad.json", "a/assets.json") }, "none" },
        { "asset configuration does not parse", { build("a/package.json", "bad.json") }, "none" },
        { "package configuration refused", { build("escape.json", "a/assets.json") }, "none" },
        { "package configuration not found", { build("missing.json", "a/assets.json") }, "none" },
        { "asset configuration not found", { build("a/package.json", "missing.json") }, "none" },
        { "empty package configuration", { build("empty.json", "a/assets.json") }, "none" },
        { "package address not valid", { build("http://[bad/package.json") }, "none" },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Each case's launcher configuration holds one package "A" with the case's builds.
        server.setAnswer(CONFIGURATION_PATH, THttpAnswer::ok(launcherDocument({ package("A", test.builds) })));
        create({ configurationUrl(), 60000, test.nocache });
        load();
        // Whatever happens to the package documents, the handler itself always reports "loaded"
        // then "finished"; the failures show only in the package's state.
        EXPECT_EQ(events, (QStringList { "loaded", "finished" }));
        EXPECT_EQ(configurationState(*packageNamed("A")), test.state);
    }
}

TEST_F(LauncherConfigurationHandlerTest, LauncherConfigurationOnlyFromADownloadedDocument)
{
    server.setAnswer("/launcher/self/package.json", THttpAnswer::ok(packageDocument("0.0.8", "bin/launcher")));
    server.setAnswer("/launcher/self/refused.json", THttpAnswer::ok(packageDocument("0.0.8", "/bin/launcher")));
    server.setAnswer("/launcher/a/package.json", THttpAnswer::ok(packageDocument("1")));
    server.setAnswer("/launcher/shared/assets.json", THttpAnswer::ok(assetDocument("7")));

    struct Case {
        const char* name;
        QJsonObject launcher;
        QJsonArray builds;
        QString launcherState;
        QString packageState;
        int assetRequests;
        bool wanted = true;  // false: the self-update is skipped
    };
    const std::vector<Case> cases {
        { "own build", package("Launcher", { build("self/package.json") }), {}, "P0.0.8 A?", "", 0 },
        { "own build, the self-update skipped", package("Launcher", { build("self/package.json", "shared/assets.json") }), {}, "none",
            "", 0, false },
        { "refused configuration counts as none", package("Launcher", { build("self/refused.json") }), {}, "none", "", 0 },
        { "no build for this machine", package("Launcher", { build("self/package.json", std::nullopt, "windows") }), {}, "none",
            "", 0 },
        // One download serves both builds; when it fails, both go without.
        { "shared asset address", package("Launcher", { build("self/package.json", "shared/assets.json") }),
            { build("a/package.json", "shared/assets.json") }, "P0.0.8 A7", "P1 A7", 1 },
        { "shared asset address not found", package("Launcher", { build("self/package.json", "shared/gone.json") }),
            { build("a/package.json", "shared/gone.json") }, "none", "none", 0 },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // The server keeps counting across cases, so each case measures what it adds.
        const int assetRequestsBefore = server.requestCount("/launcher/shared/assets.json");
        const int launcherRequestsBefore = server.requestCount("/launcher/self/package.json");
        // Cases without package builds serve a document with no packages besides the launcher.
        const QJsonArray packages = test.builds.isEmpty() ? QJsonArray() : QJsonArray { package("A", test.builds) };
        server.setAnswer(CONFIGURATION_PATH, THttpAnswer::ok(launcherDocument(packages, test.launcher)));
        create({ configurationUrl() });
        // Set before the load, so a skipped self-update never asks for the launcher's own
        // document.
        handler->setLauncherPackageWanted(test.wanted);
        load();
        if (!test.wanted) {
            EXPECT_EQ(server.requestCount("/launcher/self/package.json"), launcherRequestsBefore);
        }
        EXPECT_EQ(events, (QStringList { "loaded", "finished" }));
        const auto* launcherConfiguration = handler->getLauncherConfiguration();
        EXPECT_EQ(launcherConfiguration ? launcherConfiguration->combinedPackageAndAssetVersion() : "none", test.launcherState);
        // The handler's launcher configuration and the one attached to the main configuration's
        // launcher package must agree.
        EXPECT_EQ(configurationState(*handler->getMainConfiguration()->launcherPackage()), test.launcherState);
        if (!test.builds.isEmpty()) {
            EXPECT_EQ(configurationState(*packageNamed("A")), test.packageState);
        }
        // "shared asset address" asks for the shared document once for both builds. In the
        // not-found case the request goes to another path, so this count stays at 0.
        EXPECT_EQ(server.requestCount("/launcher/shared/assets.json") - assetRequestsBefore, test.assetRequests);
    }
}

TEST_F(LauncherConfigurationHandlerTest, OfflineStartReadsTheInstalledMarkers)
{
    // The build's asset address in the backup: a document's, none, or an empty text
    // (which resolves to the backup's folder and so names one).
    const QString assets = server.url("/cdn/assets.json").toString();
    struct Case {
        const char* name;
        std::map<QString, QByteArray> files;
        QString state;
        std::optional<QString> assetsUrl;
    };
    // "Full" reads version 3 from package.json and 4 from assets.json, so "P3 A4". A
    // partial-package.json alone counts as no installation.
    const std::vector<Case> cases {
        { "Full", { { "package.json", packageDocument("3") }, { "assets.json", assetDocument("4") } }, "P3 A4", assets },
        { "NoMarkers", {}, "none", assets },
        { "OnlyPackage", { { "package.json", packageDocument("3") } }, "none", assets },
        { "OnlyPartial", { { "partial-package.json", packageDocument("3") }, { "assets.json", assetDocument("4") } }, "none", assets },
        { "EmptyAssets", { { "package.json", packageDocument("3") }, { "assets.json", "" } }, "none", assets },
        { "EmptyPackage", { { "package.json", "" }, { "assets.json", assetDocument("4") } }, "none", assets },
        { "Refused", { { "package.json", packageDocument("3", "../outside") }, { "assets.json", assetDocument("4") } }, "none", assets },
        // A build without assets never installed any, and needs none.
        { "WithoutAssets", { { "package.json", packageDocument("3") } }, "P3 A?", std::nullopt },
        { "WithoutAssetsBesideAStrayOne", { { "package.json", packageDocument("3") }, { "assets.json", assetDocument("4") } }, "P3 A?",
            std::nullopt },
        { "WithoutAssetsOnlyPartial", { { "partial-package.json", packageDocument("3") } }, "none", std::nullopt },
        { "EmptyAssetAddress", { { "package.json", packageDocument("3") } }, "none", QString() },
    };
    // Every case becomes one package of a single backup document, so all markers are read in one
    // offline load.
    QJsonArray packages;
    for (const Case& test : cases) {
        // The build links point at the server, though only the markers on disk decide the state.
        packages.append(package(test.name, { build(server.url("/cdn/package.json").toString(), test.assetsUrl) }));
        // Each package's markers go into a folder named after it with ".app" added.
        for (const auto& [name, data] : test.files)
            writeFile(packagesDirectory + "/" + test.name + ".app/" + name, data);
    }
    const QJsonObject launcher = package("Launcher", { build(server.url("/cdn/launcher.json").toString()) });
    writeFile(backupPath, launcherDocument(packages, launcher));
    // The server error makes the handler fall back to the backup just written.
    server.setAnswer(CONFIGURATION_PATH, THttpAnswer::withStatus(500));

    create({ configurationUrl() });
    load();

    EXPECT_EQ(events, (QStringList { "loaded", "finished" }));
    for (const Case& test : cases)
        EXPECT_EQ(configurationState(*packageNamed(test.name)), test.state) << test.name;
    // Offline nothing is fetched from the links of the backup, and the launcher is not queued.
    EXPECT_EQ(server.requestTargets(), QStringList { CONFIGURATION_PATH });
    EXPECT_EQ(handler->getLauncherConfiguration(), nullptr);
}

TEST_F(LauncherConfigurationHandlerTest, FailuresInsideTheSlotsBecomeDiskAccessFailures)
{
    server.setAnswer("/launcher/a/package.json", THttpAnswer::ok(packageDocument("1")));
    const QByteArray withPackage = launcherDocument({ package("A", { build("a/package.json") }) });

    struct Case {
        const char* name;
        THttpAnswer answer;
        std::function<void(TLauncherConfigurationHandler&)> prepare;
        QStringList events;
        QString message;
    };
    // Makes a prepare function that connects a receiver to mainConfigurationLoaded after
    // create()'s recorder, so "loaded" is logged before the receiver throws.
    const auto throwOnLoaded = [](std::function<void()> raise) {
        return [raise](TLauncherConfigurationHandler& handler) {
            QObject::connect(&handler, &TLauncherConfigurationHandler::mainConfigurationLoaded, raise);
        };
    };
    // A plain runtime_error becomes "disk" carrying its message, while a
    // TLauncherConfigurationException becomes "refused" with no disk message to check.
    const std::vector<Case> cases {
        { "receiver of a downloaded configuration fails", THttpAnswer::ok(withPackage),
            throwOnLoaded([] { throw std::runtime_error("receiver failed"); }), { "loaded", "disk" }, "receiver failed" },
        { "receiver of a downloaded configuration rejects it", THttpAnswer::ok(withPackage),
            throwOnLoaded([] { throw TLauncherConfigurationException("bad"); }), { "loaded", "refused" }, "" },
        { "receiver of the backup fails", THttpAnswer::withStatus(500),
            throwOnLoaded([] { throw std::runtime_error("receiver failed"); }), { "loaded", "disk" }, "receiver failed" },
        // Reached from the pool's signal in the event loop, which must not see it.
        { "receiver of the finished package downloads fails", THttpAnswer::ok(withPackage),
            [](TLauncherConfigurationHandler& handler) {
                // Here the package step is wired so that "finished" is emitted and its receiver
                // then throws, giving "loaded", "finished", "disk".
                QObject::connect(&handler, &TLauncherConfigurationHandler::mainConfigurationLoaded, &handler,
                    &TLauncherConfigurationHandler::loadPackageConfigurationsOfSameArchitectureAndOS);
                QObject::connect(&handler, &TLauncherConfigurationHandler::packageConfigurationDownloadsFinished,
                    [] { throw std::runtime_error("decision failed"); });
            },
            { "loaded", "finished", "disk" }, "decision failed" },
        { "packages directory cannot be created offline", THttpAnswer::withStatus(500),
            [directory = packagesDirectory](TLauncherConfigurationHandler& handler) {
                // A file where the packages directory belongs makes the offline package step fail,
                // so "disk" ends the load and no "finished" follows.
                writeFile(directory, "a file where the directory belongs");
                QObject::connect(&handler, &TLauncherConfigurationHandler::mainConfigurationLoaded, &handler,
                    &TLauncherConfigurationHandler::loadPackageConfigurationsOfSameArchitectureAndOS);
            },
            { "loaded", "disk" }, "" },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        QDir(TTestHome::applicationDataDirectory()).removeRecursively();
        // Every case gets the backup, which the 500 cases read.
        writeFile(backupPath, withPackage);
        server.setAnswer(CONFIGURATION_PATH, test.answer);
        // drive is false, so only the case's prepare decides whether the package step runs.
        create({ configurationUrl() }, false);
        QSignalSpy diskFailures(handler.get(), &TLauncherConfigurationHandler::diskAccessFailed);
        test.prepare(*handler);
        load();
        EXPECT_EQ(events, test.events);
        // Cases with an empty message only check the events.
        if (!test.message.isEmpty() && diskFailures.count() == 1) {
            EXPECT_EQ(diskFailures.at(0).at(0).toString(), test.message);
        }
    }
}

TEST_F(LauncherConfigurationHandlerTest, HintsReplaceTheLastChosenOnlyWithADisplayableOne)
{
    const QString hintsPath = QStringLiteral("/hints.json");
    // The first document has one hint without an end date, which every case first receives.
    const QByteArray first = R"([{"title":"First","richText":"one"}])";
    struct Case {
        const char* name;
        THttpAnswer second;
        QString chosen;  // the hint held after the second document
        int emissions;   // of each signal, over both documents
        QString logged;  // what the line that names the second document's address says
    };
    // "Old" has a past displayUntil, so a second document holding only it leaves "First" chosen
    // and emits nothing more, while "Second" makes it two emissions.
    const std::vector<Case> cases {
        { "displayable hint", THttpAnswer::ok(R"([{"title":"Old","richText":"x","displayUntil":"2000-01-01T00:00:00Z"},)"
                                                R"({"title":"Second","richText":"two"}])"),
            "Second", 2, "" },
        { "nothing displayable now", THttpAnswer::ok(R"([{"title":"Old","richText":"x","displayUntil":"2000-01-01T00:00:00Z"}])"),
            "First", 1, "" },
        { "not JSON", THttpAnswer::ok("[{"), "First", 1, "could not be parsed:" },
        { "empty", THttpAnswer::ok(""), "First", 1, "failed: \"Data stream is empty\"" },
        { "not found", THttpAnswer::withStatus(404), "First", 1, "failed:" },
        { "over its bound", THttpAnswer::ok(padded(first, korva::launcher::MAXIMUM_HINTS_DOCUMENT_BYTES + 1)), "First", 1,
            "failed: \"The answer is larger than 1048576 bytes\"" },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        TMessageCapture capture;
        // A launcher document without packages whose only link is the hints address.
        server.setAnswer(CONFIGURATION_PATH, THttpAnswer::ok(launcherDocument({}, std::nullopt, server.url(hintsPath).toString())));
        create({ configurationUrl() });
        load();
        int hintSignals = 0;
        std::vector<QString> listTitles;
        // Connected after the load, so only the two hint loads below are counted; each emitted
        // hint must equal the one the handler then holds.
        QObject::connect(handler.get(), &TLauncherConfigurationHandler::hintAreaDataReceived,
            [&](const shared::THint& hint) { ++hintSignals; EXPECT_EQ(hint.title, handler->getHintAreaData().title); });
        QObject::connect(handler.get(), &TLauncherConfigurationHandler::hintsAreaDataReceived, [&](std::vector<shared::THint> hints) {
            listTitles.clear();
            for (const shared::THint& hint : hints)
                listTitles.push_back(hint.title);
        });
        // A download's success or failure on the pool marks the end of each hint request.
        QSignalSpy successes(pool.get(), &shared::TDownloadPool::success);
        QSignalSpy failures(pool.get(), &shared::TDownloadPool::failed);

        // The outcome count taken before each load lets the wait tell the second answer from the
        // first.
        for (const THttpAnswer& answer : { THttpAnswer::ok(first), test.second }) {
            const int outcomes = successes.count() + failures.count();
            server.setAnswer(hintsPath, answer);
            handler->loadHintAreaData();
            ASSERT_TRUE(QTest::qWaitFor([&] { return successes.count() + failures.count() > outcomes; }, GENEROUS_WAIT_MS));
        }

        EXPECT_EQ(handler->getHintAreaData().title, test.chosen);
        EXPECT_EQ(hintSignals, test.emissions);
        // When the second document is taken, the list holds all its titles, the expired "Old" too;
        // otherwise the list from the first document stays.
        const std::vector<QString> expectedList = test.chosen == "First" ? std::vector<QString> { "First" }
                                                                         : std::vector<QString> { "Old", "Second" };
        EXPECT_EQ(listTitles, expectedList);
        EXPECT_EQ(handler->getHintsAreaData().size(), expectedList.size());
        EXPECT_EQ(events, (QStringList { "loaded", "finished" }));
        const QString address = QStringLiteral("QUrl(\"%1\")").arg(server.url(hintsPath).toString());
        // Lines naming the hints address as QUrl prints it: none when the second answer is taken
        // or has nothing displayable now, one with the reason otherwise.
        const QStringList lines = capture.matching(address);
        if (test.logged.isEmpty()) {
            EXPECT_EQ(lines, QStringList {});
        } else {
            ASSERT_EQ(lines.size(), 1) << capture.messages().join('\n').toStdString();
            EXPECT_TRUE(lines[0].contains(test.logged)) << lines[0].toStdString();
        }
    }
}

TEST_F(LauncherConfigurationHandlerTest, EachKindOfDocumentIsTakenUpToItsOwnBound)
{
    using namespace korva::launcher;
    const QByteArray hints = R"([{"title":"Bounded","richText":"x"}])";
    // One hints document exactly at its bound and one a byte over it.
    server.setAnswer("/launcher/hints.json", THttpAnswer::ok(padded(hints, MAXIMUM_HINTS_DOCUMENT_BYTES)));
    server.setAnswer("/launcher/hints-over.json", THttpAnswer::ok(padded(hints, MAXIMUM_HINTS_DOCUMENT_BYTES + 1)));
    server.setAnswer("/launcher/a/package.json", THttpAnswer::ok(packageDocument("1")));
    // An answer without end, so that no more than the bound passes through this process
    // (whose peak memory other tests look at); should it not be cut, it ends a little
    // beyond the bound and does not parse.
    server.setAnswer("/launcher/a/over.json",
        THttpAnswer::ok(" ").withFault(korva::testing::EHttpFault::EndlessBody, MAXIMUM_PACKAGE_CONFIGURATION_BYTES + 1024 * 1024));

    struct Case {
        const char* name;
        qint64 size;        // of the launcher configuration
        QString packageUrl;
        QString hintsUrl;
        QString loaded;     // "Online", else the backup was read
        QString state;      // of the package
        bool hintShown;
    };
    // The launcher configuration is padded to this bound, or to one byte more.
    const qint64 bound = MAXIMUM_LAUNCHER_CONFIGURATION_BYTES;
    // Over its bound the launcher configuration gives way to the backup, so its package and hints
    // are not looked at; a package document over its bound leaves "none", hints over theirs are
    // not shown.
    const std::vector<Case> cases {
        { "the launcher configuration and the hints at their bounds", bound, "a/package.json", "hints.json", "Online", "P1 A?", true },
        { "the launcher configuration over it", bound + 1, "a/package.json", "hints.json", "Backup", "none", false },
        { "a package configuration over it", bound, "a/over.json", "hints.json", "Online", "none", true },
        { "the hints over it", bound, "a/package.json", "hints-over.json", "Online", "P1 A?", false },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        QDir(TTestHome::applicationDataDirectory()).removeRecursively();
        writeFile(backupPath, BACKUP);
        // The case's package link and hints link go into the online document before padding.
        const QByteArray online = launcherDocument({ package("Online", { build(test.packageUrl) }) }, std::nullopt,
            server.url("/launcher/" + test.hintsUrl).toString());
        server.setAnswer(CONFIGURATION_PATH, THttpAnswer::ok(padded(online, test.size)));
        create({ configurationUrl() });
        load();
        EXPECT_EQ(loadedDocument(), test.loaded);
        // Package state and hints are only checked when the online document was kept.
        if (test.loaded == "Online") {
            EXPECT_EQ(configurationState(*packageNamed("Online")), test.state);
            QSignalSpy shown(handler.get(), &TLauncherConfigurationHandler::hintsAreaDataReceived);
            QSignalSpy failures(pool.get(), &shared::TDownloadPool::failed);
            handler->loadHintAreaData();
            // Either the hints are shown or the pool reports a failed download.
            EXPECT_TRUE(QTest::qWaitFor([&] { return shown.size() + failures.size() > 0; }, GENEROUS_WAIT_MS));
            EXPECT_EQ(shown.size(), test.hintShown ? 1 : 0);
        }
    }
}

TEST_F(LauncherConfigurationHandlerTest, AddressesFromTheDocumentThatAreNotHttpAreNeverFetched)
{
    // Each address but the last two would serve a good document.
    const QString local = TTestHome::makeDirectory("local-documents");
    // The same documents that would be good from http, written to a local folder.
    const std::map<QString, QByteArray> documents { { "package.json", packageDocument("1") }, { "assets.json", assetDocument("2") },
        { "self.json", packageDocument("0.0.8", "bin/launcher") }, { "hints.json", R"([{"title":"Local","richText":"x"}])" } };
    for (const auto& [name, content] : documents)
        writeFile(local + "/" + name, content);
    // Four addresses per document that are not http or https: a local file URL, a data URL with
    // the document inline, a qrc resource and an ftp address on the test server's port.
    const auto addresses = [&](const QString& name) {
        return QStringList { QUrl::fromLocalFile(local + "/" + name).toString(),
            "data:application/json;base64," + QString::fromLatin1(documents.at(name).toBase64()), "qrc:/settings/launchersettings.ini",
            QStringLiteral("ftp://127.0.0.1:%1/launcher/%2").arg(server.port()).arg(name) };
    };
    server.setAnswer("/launcher/a/package.json", THttpAnswer::ok(packageDocument("1")));

    // Where the address stands in the launcher configuration, and what it names.
    const std::vector<std::pair<QString, QString>> places {
        { "package", "package.json" }, { "asset", "assets.json" }, { "launcher", "self.json" }, { "hints", "hints.json" } };
    // Each address is tried in each of the four places it can stand in the launcher configuration.
    for (const auto& [where, name] : places) {
        for (const QString& address : addresses(name)) {
            // Only the first 30 characters, since the data URLs are long.
            SCOPED_TRACE((where + " " + address.left(30)).toStdString());
            TMessageCapture capture;
            // A package address replaces the build's package link; an asset address goes beside
            // the served a/package.json.
            const QJsonArray builds { where == "package" ? build(address)
                                                         : build("a/package.json", where == "asset" ? std::optional<QString>(address) : std::nullopt) };
            const std::optional<QJsonObject> launcher = where == "launcher" ? std::optional<QJsonObject>(package("Launcher", { build(address) }))
                                                                            : std::nullopt;
            server.setAnswer(CONFIGURATION_PATH,
                THttpAnswer::ok(launcherDocument({ package("A", builds) }, launcher, where == "hints" ? address : QString())));
            create({ configurationUrl() });
            load();
            QSignalSpy shown(handler.get(), &TLauncherConfigurationHandler::hintsAreaDataReceived);
            handler->loadHintAreaData();
            // Checked straight after the requests: nothing was even queued, so no address was
            // fetched.
            EXPECT_EQ(pool->getNumberOfUnfinishedDownloads(), 0) << "nothing was asked for";
            // Lets any queued hints signal arrive before the count is checked.
            QCoreApplication::processEvents();

            EXPECT_EQ(events, (QStringList { "loaded", "finished" }));
            // A rejected package or asset address leaves the package without a configuration;
            // elsewhere it still reads "P1 A?" from the served document.
            EXPECT_EQ(configurationState(*packageNamed("A")), where == "package" || where == "asset" ? "none" : "P1 A?");
            EXPECT_EQ(handler->getLauncherConfiguration(), nullptr);
            EXPECT_EQ(shown.size(), 0);
            // Each rejected address is logged once with this reason.
            EXPECT_EQ(capture.matching("the address is not http or https").size(), 1) << capture.messages().join('\n').toStdString();
        }
    }
}

}
