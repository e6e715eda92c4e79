// The launch decision, the client start and the funnel events, with the launcher as a
// process in a copied bundle, the test server as its CDN and a published script as the
// client.

#include "engine/configuration/launcherfilesystemhelper.h"
#include "engine/configuration/launchersettings.h"
#include "engine/configuration/packageconfigurationreader.h"
#include "support/httptestserver.h"
#include "support/launcherbundle.h"
#include "publish/publisher.h"
#include "publish/launcherconfigurationdocument.h"
#include "support/testclient.h"
#include "support/testfiles.h"
#include "support/testhome.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSettings>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>

using namespace korva::publish;
using namespace korva::testing;

namespace {

const QString CONFIGURATION_PATH = QStringLiteral("/launcher.json");
const QString FUNNEL_PATH = QStringLiteral("/funnel");
const QStringList PARAMETERS {"--world=test", "two words"};
const QString UP_TO_DATE = QStringLiteral("--package-is-up-to-date");
// Lets a launcher that reached its end state show whether anything else follows.
constexpr int SETTLE_MS = 1000;

// A launcher copy, the test server publishing the client package "Quillon" (directory
// "quillon") and the client's output file.
class LaunchDecisionTest : public ::testing::Test
{
protected:
    // Every test starts from its own bundle copy, CDN directory and client source, so nothing one
    // test publishes, installs or logs is seen by another.
    LaunchDecisionTest()
        : bundle(TTestHome::makeDirectory("bundle"), LAUNCHER_EXECUTABLE, LAUNCHER_CATALOGUE)
        , client(TTestHome::root() + "/client-output.txt")
    {
        // The CDN directory is served as it is, so every file publishClient writes under cdn +
        // "/quillon" is reachable at "/quillon/..." on the test server.
        cdn = TTestHome::makeDirectory("cdn");
        server.serveDirectory(cdn);
        source = TTestHome::makeDirectory("client-source");
        writeFile(source + "/bin/client", TTestClient::script());
        // The owner-execute bit is added to whatever permissions writeFile left, so the published
        // client can be run once installed. The "notFlaggedExecutable" refusal case clears only
        // the document's flag instead.
        QFile::setPermissions(source + "/bin/client", QFile::permissions(source + "/bin/client") | QFileDevice::ExeOwner);
        // installClient copies this same file into a complete installation and leaves it out of a
        // partial one, so a partial installation lacks exactly this data file.
        writeFile(source + "/data/world.dat", pseudoRandomBytes(200000, 7));
    }

    // Publishes the client into the CDN directory; `edit` may change the package
    // document as served.
    void publishClient(const QStringList& parameters = PARAMETERS, const std::function<void(QJsonObject&)>& edit = {},
        const QString& directory = QStringLiteral("quillon"))
    {
        // Version "1" is what the served document and installClient's records carry; the Outdated
        // table case lowers the installed record to "0" so the served one is newer.
        TPublication publication;
        publication.source = source;
        publication.version = "1";
        publication.executable = "bin/client";
        publication.parameters = parameters;
        const TPublishResult result
            = TPublisher(TPublishOptions {64 * 1024, EChunkStorage::Raw}).publish(publication, cdn + "/" + directory);
        packageJson = result.packageJson;
        // The last chunk's server path, e.g. "/quillon/chunks/" plus its file name. A later
        // publishClient call overwrites it, so a test that publishes two packages must save the
        // first value before the second call.
        lastChunk = "/" + directory + "/chunks/" + QFileInfo(result.chunks.back().filePath).fileName();
        // The edit is applied after publishing, and the edited copy is kept in packageJson and
        // written over the served package.json. Served document and installed records therefore
        // agree.
        if (edit) {
            QJsonObject document = QJsonDocument::fromJson(packageJson).object();
            edit(document);
            packageJson = QJsonDocument(document).toJson();
            writeFile(cdn + "/" + directory + "/package.json", packageJson);
        }
    }

    // The client "Quillon" and, when named, a second package of the same files; both
    // are installed automatically.
    void writeConfiguration(bool preventDefaultAutostart = false, const QString& funnel = {}, const QString& secondDirectory = {})
    {
        TLauncherConfigurationDocument configuration;
        // An empty secondDirectory is skipped, so by default the configuration lists the package
        // "Quillon" alone.
        for (const QString& directory : {QStringLiteral("quillon"), secondDirectory}) {
            if (directory.isEmpty())
                continue;
            TLauncherConfigurationDocument::TPackageEntry package;
            package.name = directory == "quillon" ? QStringLiteral("Quillon") : directory;
            package.directoryName = directory;
            package.installAutomatically = true;
            package.builds.push_back({"linux", "x86_64", directory + "/package.json", {}});
            configuration.packages.push_back(package);
        }
        configuration.preventDefaultAutostart = preventDefaultAutostart;
        configuration.funnel = funnel;
        // Empty unless a test sets hintsAddress before this call, as
        // TheWindowAsksForTheHintsAndFetchesTheirPictures does.
        configuration.hints = hintsAddress;
        server.setAnswer(CONFIGURATION_PATH, THttpAnswer::ok(configuration.toJson()));
        // The bundle's settings point at the served configuration, so this must be called before
        // the bundle is run.
        bundle.writeSettings(TLauncherBundle::settings(server.url(CONFIGURATION_PATH)));
    }

    // The hints document that the launcher configuration names, when set.
    QString hintsAddress;

    // Keeps only the requests to FUNNEL_PATH, in the order the server lists them. The funnel tests
    // count these to know when a run has posted all of its steps.
    QList<THttpRequest> funnelRequests() const
    {
        QList<THttpRequest> requests;
        for (const THttpRequest& request : server.requests()) {
            if (request.path() == FUNNEL_PATH)
                requests << request;
        }
        return requests;
    }

    static QString packageDirectory(const QString& directory = QStringLiteral("quillon"))
    {
        // Each package lives in a "<directory>.app" folder under the application data folder;
        // "quillon" becomes ".../packages/quillon.app".
        return TTestHome::applicationDataDirectory() + "/packages/" + directory + ".app";
    }

    static QString executable()
    {
        // The path that --patch names and that the table's "EXECUTABLE" placeholder is replaced
        // with.
        return packageDirectory() + "/bin/client";
    }

    // What an earlier run left: every file and the full marker, or all but the data and
    // the partial marker.
    void installClient(bool complete, bool asDefault)
    {
        const QString directory = packageDirectory();
        writeFile(directory + "/bin/client", TTestClient::script());
        QFile::setPermissions(directory + "/bin/client", QFile::permissions(directory + "/bin/client") | QFileDevice::ExeOwner);
        if (complete)
            writeFile(directory + "/data/world.dat", readFile(source + "/data/world.dat"));
        // The record's name tells the two states apart: package.json for a complete installation,
        // partial-package.json for an unfinished one. Both hold the document currently served.
        writeFile(directory + (complete ? "/package.json" : "/partial-package.json"), packageJson);
        // The empty "default" file marks the package to start without asking; the first-launch
        // cases expect the launcher to create it itself.
        if (asDefault)
            writeFile(directory + "/default", {});
    }

    bool logHas(const QString& text) const
    {
        // Reads the whole log anew on each call, so repeated checks see lines written since the
        // last one.
        return bundle.readLog().contains(text);
    }

    // Runs until the launcher ends or, for a launcher that keeps running, until its log
    // shows `endState` (and `also` holds) and a little longer for anything that would
    // still follow.
    std::optional<int> run(const QStringList& arguments, const QString& endState, const std::function<bool()>& also = {})
    {
        // sinceEndState stays invalid until the end state and `also` first hold together. Only
        // then does it start, and the predicate returns true SETTLE_MS later. An empty endState
        // never satisfies it, so runUntil waits for the process to end and returns its exit code.
        QElapsedTimer sinceEndState;
        return bundle.runUntil(
            arguments,
            [&] {
                // Once started, the timer is not reset if the condition fails again; the predicate
                // just returns false until it holds.
                if (endState.isEmpty() || !logHas(endState) || (also && !also()))
                    return false;
                if (!sinceEndState.isValid())
                    sinceEndState.start();
                return sinceEndState.elapsed() >= SETTLE_MS;
            },
            client.environment());
    }

    TLauncherBundle bundle;
    THttpTestServer server;
    TTestClient client;
    QString cdn;
    QString source;
    // The package document as served, after any edit; installClient writes it as the installed
    // record.
    QByteArray packageJson;
    QString lastChunk;
};

// Outdated: every file with the full marker of an earlier version.
enum class EInstalled { No, Partially, Completely, Outdated };

// One row of the launch decision table: the state before the run, the launcher's arguments, and
// what the run must lead to.
struct TDecisionCase
{
    const char* name;
    QStringList arguments; // "EXECUTABLE" stands for the client's path
    EInstalled installed;
    bool isDefault;
    // When set, a FORCE_PATCH file is written into the package directory before the run; every
    // case expects it gone afterwards.
    bool forcePatchMarker;
    bool preventDefaultAutostart;
    // When set, the last chunk is answered with 404, so no update can complete;
    // patchStartsAfterAFailedUpdate expects it to be requested 4 times.
    bool chunk404;
    // Still running at the end state when empty.
    std::optional<int> exitCode;
    // Not started when empty.
    std::optional<QStringList> clientArguments;
    // Requests of the client's last chunk: 0 nothing installed, 1 installed once, 4 given up.
    int lastChunkRequests;
    // Log text that ends the wait for a launcher that keeps running; empty for cases expected to
    // exit, where the test waits for the process to end.
    QString endState;
};

// Lets gtest print a case by its name rather than its bytes.
void PrintTo(const TDecisionCase& c, std::ostream* os)
{
    *os << c.name;
}

class LaunchDecisionTableTest : public LaunchDecisionTest, public ::testing::WithParamInterface<TDecisionCase>
{
};

TEST_P(LaunchDecisionTableTest, DecidesAsExpected)
{
    const TDecisionCase& c = GetParam();
    publishClient();
    writeConfiguration(c.preventDefaultAutostart);
    // With something installed, installClient also writes the default marker when isDefault is
    // set. With nothing installed, only the marker is written, giving a default package without
    // files.
    if (c.installed != EInstalled::No)
        installClient(c.installed != EInstalled::Partially, c.isDefault);
    else if (c.isDefault)
        writeFile(packageDirectory() + "/default", {});
    // Outdated starts from a complete installation and then rewrites its record with version "0",
    // below the served "1".
    if (c.installed == EInstalled::Outdated) {
        QJsonObject earlier = QJsonDocument::fromJson(packageJson).object();
        earlier.insert("version", "0");
        writeFile(packageDirectory() + "/package.json", QJsonDocument(earlier).toJson());
    }
    if (c.forcePatchMarker)
        writeFile(packageDirectory() + "/FORCE_PATCH", "please");
    if (c.chunk404)
        server.setAnswer(lastChunk, THttpAnswer::withStatus(404));
    QStringList arguments = c.arguments;
    // Every "EXECUTABLE" in the arguments becomes the installed client's absolute path, which only
    // exists at test time.
    arguments.replaceInStrings("EXECUTABLE", executable());

    // run yields the exit code, or std::nullopt when the launcher was still running at endState;
    // cases with an exitCode therefore have an empty endState.
    EXPECT_EQ(run(arguments, c.endState), c.exitCode) << bundle.readLog().toStdString();
    if (c.clientArguments) {
        ASSERT_TRUE(client.waitForStart()) << bundle.readLog().toStdString();
        EXPECT_EQ(client.arguments(), *c.clientArguments);
        // The client must run in the canonical folder of its executable, i.e. the package's bin
        // directory.
        EXPECT_EQ(client.workingDirectory(), QFileInfo(executable()).canonicalPath());
    } else {
        EXPECT_FALSE(client.started());
        // Without a start, the launcher must not even have reached startPackageAndExit.
        EXPECT_FALSE(logHas("startPackageAndExit")) << bundle.readLog().toStdString();
    }
    // Exact counts tell the cases apart: 0 when the package was left alone, 1 when it was
    // installed or updated, 4 when the 404 chunk was retried until given up.
    EXPECT_EQ(server.requestCount(lastChunk), c.lastChunkRequests);
    // The log line must appear exactly when the last chunk was requested, tying it to a real
    // download.
    EXPECT_EQ(logHas("installOrUpdatePackage"), c.lastChunkRequests > 0) << bundle.readLog().toStdString();
    EXPECT_FALSE(QFileInfo::exists(packageDirectory() + "/FORCE_PATCH")) << "a patch request is consumed in every case";
    if (c.arguments.contains("--first-launch")) {
        EXPECT_TRUE(QFileInfo::exists(packageDirectory() + "/default")) << "the automatic package becomes the default";
    }
}

// {"--world=test", "two words", "--package-is-up-to-date"}; the copy made by
// QStringList(PARAMETERS) leaves PARAMETERS unchanged.
const QStringList WITH_UP_TO_DATE = QStringList(PARAMETERS) << UP_TO_DATE;
// Logged once the window is shown.
const QString WINDOW = QStringLiteral("showUserInterface");
// Logged when the window is built.
const QString STARTED_EVENT = QStringLiteral("sendFunnelEvent launcher_started");
// The end state of the cases that install without starting the client.
const QString INSTALLED = QStringLiteral("onInstalledPackagesReady");

// Fields follow TDecisionCase's order: name, arguments, installed, isDefault, forcePatchMarker,
// preventDefaultAutostart, chunk404, exitCode, clientArguments, lastChunkRequests, endState. For
// example, firstLaunchInstallsAndStarts has nothing installed, exits 0, gives the client
// WITH_UP_TO_DATE and fetches the last chunk once.
INSTANTIATE_TEST_SUITE_P(Cases, LaunchDecisionTableTest,
    ::testing::Values(
        TDecisionCase {"currentDefaultStartsAtOnce", {}, EInstalled::Completely, true, false, false, false, 0, PARAMETERS, 0, {}},
        TDecisionCase {"noDefaultShowsThePackages", {}, EInstalled::Completely, false, false, false, false, std::nullopt, std::nullopt, 0, WINDOW},
        TDecisionCase {"partialDefaultIsNotInstalledByItself", {}, EInstalled::Partially, true, false, false, false, std::nullopt,
            std::nullopt, 0, WINDOW},
        TDecisionCase {"notInstalledDefaultIsNotInstalledByItself", {}, EInstalled::No, true, false, false, false, std::nullopt,
            std::nullopt, 0, WINDOW},
        TDecisionCase {"outdatedDefaultIsNotUpdatedByItself", {}, EInstalled::Outdated, true, false, false, false, std::nullopt,
            std::nullopt, 0, WINDOW},
        TDecisionCase {"firstLaunchInstallsAndStarts", {"--first-launch"}, EInstalled::No, false, true, false, false, 0, WITH_UP_TO_DATE, 1, {}},
        TDecisionCase {"firstLaunchWithoutAutostart", {"--first-launch"}, EInstalled::No, false, false, true, false, std::nullopt,
            std::nullopt, 1, INSTALLED},
        TDecisionCase {"patchUpdatesAndStarts", {"--patch", "EXECUTABLE"}, EInstalled::Partially, false, false, false, false, 0,
            WITH_UP_TO_DATE, 1, {}},
        // The caller asked for that client; it is just not up to date.
        TDecisionCase {"patchStartsAfterAFailedUpdate", {"--patch", "EXECUTABLE"}, EInstalled::Partially, false, false, false, true, 0,
            PARAMETERS, 4, {}},
        TDecisionCase {"patchOfAnUnknownExecutable", {"--patch", "/nowhere/client"}, EInstalled::Completely, true, false, false, false,
            std::nullopt, std::nullopt, 0, "message box: Client patching failed | Could not determine patch information."},
        TDecisionCase {"patchMarkerUpdatesWithoutStart", {}, EInstalled::Partially, true, true, false, false, std::nullopt,
            std::nullopt, 1, INSTALLED},
        TDecisionCase {"patchMarkerAndPatchUpdateOnce", {"--patch", "EXECUTABLE"}, EInstalled::Partially, false, true, false, false, 0,
            WITH_UP_TO_DATE, 1, {}}),
    [](const ::testing::TestParamInfo<TDecisionCase>& info) { return std::string(info.param.name); });

// The executable of a current default package that the launcher must not start.
struct TRefusalCase
{
    const char* name;
    // Changes the package document before it is published and installed.
    std::function<void(QJsonObject&)> editDocument;
    // Changes the installed package directory.
    std::function<void(const QString& directory, const QString& outside)> editInstallation;
    QString refusedPath; // relative to the package directory
};

void PrintTo(const TRefusalCase& c, std::ostream* os)
{
    *os << c.name;
}

// Sets "executable" on every entry of "files" whose "localfile" equals path. An entry that matches
// nothing changes nothing.
void setFileFlag(QJsonObject& document, const QString& path, bool executable)
{
    QJsonArray files = document.value("files").toArray();
    for (int index = 0; index < files.size(); ++index) {
        QJsonObject file = files.at(index).toObject();
        if (file.value("localfile").toString() == path) {
            file.insert("executable", executable);
            // QJsonArray and QJsonObject are values, so the changed entry must be put back and the
            // array reinserted, or the document would keep the old flag.
            files.replace(index, file);
        }
    }
    document.insert("files", files);
}

class ClientStartRefusalTest : public LaunchDecisionTest, public ::testing::WithParamInterface<TRefusalCase>
{
};

TEST_P(ClientStartRefusalTest, NothingStartsTheWarningNamesThePathAndThePackagesAreShown)
{
    const TRefusalCase& c = GetParam();
    publishClient(PARAMETERS, c.editDocument);
    // The edited document must still read as a valid package configuration under the launcher's
    // own settings, so the refusal below is not a failure to read it.
    const korva::launcher::TPackageConfigurationReader configuration(packageJson, QByteArray(), QUrl("http://127.0.0.1/"), QUrl(),
        *korva::launcher::TLauncherFilesystemHelper(bundle.executableDirectory()).launcherSettings());
    ASSERT_TRUE(configuration.initializedSuccessfully());
    writeConfiguration();
    installClient(true, true);
    // An executable script outside the package directory, the target of the "linkToAScriptOutside"
    // case.
    const QString outside = TTestHome::makeDirectory("outside") + "/client";
    writeFile(outside, TTestClient::script());
    QFile::setPermissions(outside, QFile::permissions(outside) | QFileDevice::ExeOwner);
    if (c.editInstallation)
        c.editInstallation(packageDirectory(), outside);

    EXPECT_EQ(run({}, WINDOW), std::nullopt) << "the launcher keeps running as with its window open";
    EXPECT_FALSE(client.started());
    const QString log = bundle.readLog();
    // indexOf gives -1 for a missing line, which would pass these order checks; the warning
    // matched below is what requires the startPackageAndExit line to exist.
    EXPECT_LT(log.indexOf("startPackageAndExit"), log.indexOf(WINDOW)) << log.toStdString();
    EXPECT_LT(log.indexOf("startPackageAndExit"), log.indexOf(STARTED_EVENT)) << "the window is built: " << log.toStdString();
    // The emptyExecutable case has no path, so its warning must say "names no executable". The
    // others name the absolute path, e.g. packageDirectory() + "/bin/client".
    const QString refused = c.refusedPath.isEmpty() ? QStringLiteral("names no executable") : packageDirectory() + "/" + c.refusedPath;
    EXPECT_TRUE(log.contains(QRegularExpression("Warning: startPackageAndExit: .*" + QRegularExpression::escape(refused))))
        << log.toStdString();

    // The refusal leaves nothing behind: once the installation is sound, the next start starts.
    if (c.refusedPath.isEmpty())
        return;
    // bin/client may be a file, a link or a directory here: remove deletes a file or link,
    // removeRecursively a directory. The unedited package is then published and installed again.
    QFile::remove(packageDirectory() + "/bin/client");
    QDir(packageDirectory() + "/bin/client").removeRecursively();
    publishClient();
    installClient(true, true);
    // An empty end state waits for the launcher to exit, which must be with 0 after starting the
    // client.
    EXPECT_EQ(run({}, {}), 0) << bundle.readLog().toStdString();
    EXPECT_TRUE(client.waitForStart());
}

INSTANTIATE_TEST_SUITE_P(Cases, ClientStartRefusalTest,
    ::testing::Values(
        TRefusalCase {"emptyExecutable", [](QJsonObject& document) { document.insert("executable", ""); }, {}, {}},
        TRefusalCase {"linkToAScriptOutside", {},
            [](const QString& directory, const QString& outside) {
                QFile::remove(directory + "/bin/client");
                // The installed client becomes a link to a script outside the package, and that
                // path must be refused.
                QFile::link(outside, directory + "/bin/client");
            },
            "bin/client"},
        TRefusalCase {"directory", {},
            [](const QString& directory, const QString&) {
                QFile::remove(directory + "/bin/client");
                // A directory now stands where the executable file belongs.
                QDir().mkpath(directory + "/bin/client");
            },
            "bin/client"},
        TRefusalCase {"notListed", [](QJsonObject& document) { document.insert("executable", "bin/unlisted"); },
            [](const QString& directory, const QString&) {
                // The file exists and is executable, but the publication never listed it among the
                // package's files.
                writeFile(directory + "/bin/unlisted", TTestClient::script());
                QFile::setPermissions(directory + "/bin/unlisted", QFile::permissions(directory + "/bin/unlisted") | QFileDevice::ExeOwner);
            },
            "bin/unlisted"},
        TRefusalCase {"notFlaggedExecutable", [](QJsonObject& document) { setFileFlag(document, "bin/client", false); }, {}, "bin/client"}),
    [](const ::testing::TestParamInfo<TRefusalCase>& info) { return std::string(info.param.name); });

TEST_F(LaunchDecisionTest, AwkwardParametersArriveUnchangedAndNothingInThemRuns)
{
    // Each shell-like parameter would create this file if the parameters passed through a shell;
    // its absence, together with identical arguments, shows they arrived as separate arguments.
    const QString injected = TTestHome::root() + "/injected";
    // The double space and the empty string would be merged or dropped if the parameters were
    // split on whitespace and joined again.
    const QStringList parameters {"two  words", "it's \"quoted\"", "a;b", "$(touch " + injected + ")", "", "`touch " + injected + "`",
        "| touch " + injected, "--last"};
    publishClient(parameters);
    writeConfiguration();
    installClient(true, true);

    EXPECT_EQ(run({}, {}), 0);
    ASSERT_TRUE(client.waitForStart());
    EXPECT_EQ(client.arguments(), parameters);
    EXPECT_FALSE(QFileInfo::exists(injected));
}

TEST_F(LaunchDecisionTest, AfterADiskAccessFailureNothingStartsAndTheLauncherEndsWithOne)
{
    publishClient();
    writeConfiguration();
    installClient(false, true);
    // Holding the last chunk gives the test a moment in the middle of the download to act on the
    // package directory.
    server.setAnswer(lastChunk, THttpAnswer::ok(readFile(cdn + lastChunk)).heldUntilReleased());
    // The marker written after the download cannot replace the one of the start.
    const QString partialMarker = packageDirectory() + "/partial-package.json";
    bool supported = true;
    const std::optional<int> code = bundle.runUntil(
        {"--patch", executable()},
        [&] {
            // When the held chunk is requested, the partial marker is made immutable and the chunk
            // released. The predicate ends the run only when setImmutable failed; otherwise
            // runUntil waits for the launcher to end.
            if (server.heldCount() > 0) {
                supported = setImmutable(partialMarker, true);
                server.releaseHeldRequests();
            }
            return !supported;
        },
        client.environment());
    // Cleared right after the run, whatever happened, so the marker does not stay immutable after
    // the test.
    setImmutable(partialMarker, false);
    if (!supported)
        GTEST_SKIP() << "the file system cannot make a file immutable";

    EXPECT_EQ(code, 1);
    EXPECT_TRUE(logHas("message box: Quillon Online cannot start | A critical error occurred while accessing a file:"))
        << bundle.readLog().toStdString();
    // --patch would start its client after the update, so the missing start shows the disk failure
    // ended the run first.
    EXPECT_FALSE(logHas("startPackageAndExit")) << "--patch starts its client after the update, but not after a disk failure";
    EXPECT_FALSE(client.started());
}

// The body exactly as the launcher writes it.
QByteArray funnelBody(bool first, const QString& id, const QString& step)
{
    // Keys in alphabetical order, four-space indentation and a trailing newline, e.g. first true,
    // the stored id and step "launcher_started" over five lines. Bodies are compared byte for
    // byte.
    return QStringLiteral("{\n    \"first\": %1,\n    \"id\": \"%2\",\n    \"step\": \"%3\"\n}\n")
        .arg(first ? "true" : "false", id, step)
        .toUtf8();
}

TEST_F(LaunchDecisionTest, FunnelEventsCarryTheirFirstTimeFlagAndOneIdentifierAcrossRuns)
{
    publishClient();
    // With default autostart prevented, neither run starts the client; each keeps running and its
    // wait ends at its third funnel post.
    writeConfiguration(true, server.url(FUNNEL_PATH).toString());
    server.setAnswer(FUNNEL_PATH, THttpAnswer::ok("{}"));

    // The first run installs, the second finds the package current: each shows the
    // window and ends with both steps of its run.
    for (int runs = 1; runs <= 2; ++runs)
        EXPECT_EQ(bundle.runUntil({"--first-launch"}, [&] { return funnelRequests().size() == 3 * runs; }, client.environment()),
            std::nullopt);
    const QList<THttpRequest> requests = funnelRequests();
    ASSERT_EQ(requests.size(), 6) << bundle.readLog().toStdString();
    // The first body's id must be a lowercase UUID in 8-4-4-4-12 form. The sorted comparisons
    // below then require that same id in all six bodies.
    const QString id = QJsonDocument::fromJson(requests[0].body).object().value("id").toString();
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$").match(id).hasMatch()) << id.toStdString();
    // Each event has an access manager of its own, so those of a run may arrive in any order.
    QList<QByteArray> bodies;
    for (const THttpRequest& request : requests) {
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.header("Content-Type"), "application/json");
        bodies << request.body;
    }
    for (bool first : {true, false}) {
        // Posts 0 to 2 belong to the first run (first: true), 3 to 5 to the second (first: false);
        // sorting each group removes the order they arrived in.
        const int run = first ? 0 : 3;
        QList<QByteArray> ofRun = bodies.mid(run, 3);
        std::sort(ofRun.begin(), ofRun.end());
        EXPECT_EQ(ofRun, (QList<QByteArray> {funnelBody(first, id, "launcher_downloaded"), funnelBody(first, id, "launcher_started"),
                             funnelBody(first, id, "launcher_verified")}));
    }
    // The id posted in both runs is the one stored in the settings under FunnelUuid.
    EXPECT_EQ(QSettings().value("FunnelUuid").toString(), id);
}

TEST_F(LaunchDecisionTest, WithoutAFunnelAddressTheFlagsStillChange)
{
    publishClient();
    writeConfiguration(true);
    // Ends once the downloaded step is logged; with no funnel address, nothing may have been
    // posted.
    EXPECT_EQ(run({"--first-launch"}, "sendFunnelEvent launcher_downloaded"), std::nullopt);
    for (const THttpRequest& request : server.requests())
        EXPECT_NE(request.method, "POST");
    QSettings settings;
    // The default true makes a missing key fail too: each step's first-time flag must have been
    // stored as false even though nothing was posted.
    EXPECT_FALSE(settings.value("FunnelFinishedDownloadingFirst", true).toBool());
    EXPECT_FALSE(settings.value("FunnelFinished_VerifyingFirst", true).toBool());
    EXPECT_FALSE(settings.value("FunnelStartedFirst", true).toBool()) << "the window sent its step";
    EXPECT_FALSE(settings.value("FunnelUuid").toString().isEmpty());
}

TEST_F(LaunchDecisionTest, ShowUiKeepsTheWindowOpenAndSendsItsFunnelEventOnce)
{
    publishClient();
    writeConfiguration(false, server.url(FUNNEL_PATH).toString());
    server.setAnswer(FUNNEL_PATH, THttpAnswer::ok("{}"));
    // Without --show-ui this client would start at once.
    installClient(true, true);

    // Besides the shown window, the wait also needs the one funnel post to have arrived.
    EXPECT_EQ(run({"--show-ui"}, WINDOW, [&] { return !funnelRequests().isEmpty(); }), std::nullopt) << "it waits for the user";
    EXPECT_FALSE(client.started());
    const QString log = bundle.readLog();
    // launcher_started is logged once only, although the window was both built and shown.
    EXPECT_EQ(log.count(STARTED_EVENT), 1) << log.toStdString();
    EXPECT_LT(log.indexOf(STARTED_EVENT), log.indexOf(WINDOW)) << "built, then shown";
    const QList<THttpRequest> requests = funnelRequests();
    ASSERT_EQ(requests.size(), 1);
    const QString id = QSettings().value("FunnelUuid").toString();
    // The only post is the started step, with first true and the stored id.
    EXPECT_EQ(requests[0].body, funnelBody(true, id, "launcher_started"));
}

TEST_F(LaunchDecisionTest, TheWindowAsksForTheHintsAndFetchesTheirPictures)
{
    publishClient();
    QJsonArray hints;
    // Three 290x80 PNG pictures, one per category, each served at /pictures/<category>.png and
    // named by its hint's imageUrl.
    for (const QString category : {"cat1", "cat2", "cat3"}) {
        QImage picture(290, 80, QImage::Format_RGB32);
        picture.fill(Qt::darkRed);
        QBuffer png;
        png.open(QIODevice::WriteOnly);
        picture.save(&png, "PNG");
        server.setAnswer("/pictures/" + category + ".png", THttpAnswer::ok(png.data()));
        hints.append(QJsonObject {{"title", category}, {"richText", "News"}, {"category", category},
            {"imageUrl", server.url("/pictures/" + category + ".png").toString()}, {"url", "https://www.quillon-online.example/"}});
    }
    server.setAnswer("/hints.json", THttpAnswer::ok(QJsonDocument(hints).toJson()));
    // Set before writeConfiguration, which copies hintsAddress into the configuration.
    hintsAddress = server.url("/hints.json").toString();
    writeConfiguration();
    installClient(true, true);

    // True only when exactly three picture requests were made, one per hint.
    const auto picturesFetched = [&] {
        int count = 0;
        for (const THttpRequest& request : server.requests())
            count += request.path().startsWith("/pictures/") ? 1 : 0;
        return count == 3;
    };
    EXPECT_EQ(run({"--show-ui"}, WINDOW, picturesFetched), std::nullopt) << bundle.readLog().toStdString();
    EXPECT_FALSE(client.started());
    EXPECT_FALSE(bundle.readLog().contains("Download failed")) << bundle.readLog().toStdString();
}

TEST_F(LaunchDecisionTest, FirstLaunchShowsTheWindowWhileItInstallsThenStartsTheClient)
{
    publishClient();
    writeConfiguration();
    server.setAnswer(lastChunk, THttpAnswer::ok(readFile(cdn + lastChunk)).heldUntilReleased());
    bool windowWhileInstalling = false;
    // Records whether the window was already shown when the last chunk was held, then releases it.
    // The predicate never ends the run early, so runUntil waits for the launcher to exit.
    const std::optional<int> code = bundle.runUntil(
        {"--first-launch"},
        [&] {
            if (server.heldCount() > 0) {
                windowWhileInstalling = logHas(WINDOW);
                server.releaseHeldRequests();
            }
            return false;
        },
        client.environment());

    EXPECT_EQ(code, 0) << bundle.readLog().toStdString();
    EXPECT_TRUE(windowWhileInstalling);
    ASSERT_TRUE(client.waitForStart());
    EXPECT_EQ(client.arguments(), WITH_UP_TO_DATE);
    // The window had the run and its end before the client started.
    const QString log = bundle.readLog();
    // Error reason 0 marks a run that finished without error; it must come before the client's
    // start.
    const int finished = log.indexOf("onInstallationOrUpdateFinished package:  \"Quillon\"  error reason:  0");
    EXPECT_GE(finished, 0) << log.toStdString();
    // The window's started event, logged when it is built, comes before the installation begins.
    EXPECT_LT(log.indexOf(STARTED_EVENT), log.indexOf("installOrUpdatePackage"));
    EXPECT_LT(finished, log.indexOf("startPackageAndExit"));
}

// A line that works is waited for, however long the package document takes: here a
// document that comes at a steady rate well above the floor and takes about twice as
// long as a fixed deadline of the same scale would have allowed.
TEST_F(LaunchDecisionTest, APackageDocumentOnASlowButWorkingLineIsWaitedForAndTheClientInstalledAndStarted)
{
    // Readers pass over keys that they do not know.
    publishClient(PARAMETERS, [](QJsonObject& document) { document.insert("notes", QString(160 * 1024, 'n')); });
    writeConfiguration();
    // The 160 KiB of notes at 32 KiB per second take about 5 seconds, twice the 2500 ms deadline
    // set below.
    server.setSteadyLine("/quillon/package.json", 32 * 1024);
    QProcessEnvironment environment = client.environment();
    // These environment values set a 2500 ms deadline, and a floor of 8192 bytes per second after
    // 1500 ms. The line's 32768 bytes per second stay four times above that floor.
    environment.insert("QUILLON_LAUNCHER_TEST_DOCUMENT_DEADLINE_MS", "2500");
    environment.insert("QUILLON_LAUNCHER_TEST_DOCUMENT_FLOOR_GRACE_MS", "1500");
    environment.insert("QUILLON_LAUNCHER_TEST_DOCUMENT_FLOOR_BYTES_PER_SECOND", "8192");
    QElapsedTimer took;
    took.start();

    EXPECT_EQ(bundle.runUntil({"--first-launch"}, [] { return false; }, environment), 0) << bundle.readLog().toStdString();
    ASSERT_TRUE(client.waitForStart()) << bundle.readLog().toStdString();
    // Over 4000 ms: the roughly 5-second transfer was waited out rather than cut off at 2500 ms.
    EXPECT_GT(took.elapsed(), 4000) << "the document came at the line's rate";
    EXPECT_EQ(client.arguments(), WITH_UP_TO_DATE);
    // One request only: the slow document was neither abandoned nor fetched again.
    EXPECT_EQ(server.requestCount("/quillon/package.json"), 1);
    // The installed record matches the served document, notes included.
    EXPECT_EQ(readFile(packageDirectory() + "/package.json"), packageJson);
}

TEST_F(LaunchDecisionTest, QuittingWithARunInFlightAndTheWindowOpenEndsCleanly)
{
    // Two packages install; the first one's last chunk never comes. The second one's
    // end fails on its marker, and the launcher quits after the disk-access box while
    // the first run still downloads.
    publishClient(PARAMETERS, {}, "second");
    // Saved now, because the next publishClient call overwrites lastChunk with Quillon's last
    // chunk.
    const QString secondChunk = lastChunk;
    publishClient();
    // Autostart prevented, so neither package's end would start a client.
    writeConfiguration(true, {}, "second");
    server.setAnswer(lastChunk, THttpAnswer::ok(readFile(cdn + lastChunk)).withFault(EHttpFault::Stall, 100));
    server.setAnswer(secondChunk, THttpAnswer::ok(readFile(cdn + secondChunk)).heldUntilReleased());
    const QString secondMarker = packageDirectory("second") + "/partial-package.json";

    const std::optional<int> code = bundle.runUntil(
        {"--first-launch"},
        [&] {
            // Once the second package's chunk is held and Quillon's last chunk was requested, a
            // directory is put where the second package's partial marker belongs, and the held
            // chunk is released.
            if (server.heldCount() == 1 && server.requestCount(lastChunk) > 0) {
                QFile::remove(secondMarker);
                writeFile(secondMarker + "/in-the-way", "a directory where the marker belongs");
                server.releaseHeldRequests();
            }
            return false;
        },
        client.environment());

    const QString log = bundle.readLog();
    // Exit code 1 after the disk-access box, with Quillon's run still downloading.
    EXPECT_EQ(code, 1) << "no hang, no crash: " << log.toStdString();
    EXPECT_TRUE(log.contains("message box: Quillon Online cannot start | A critical error occurred while accessing a file:"));
    EXPECT_TRUE(log.contains(WINDOW));
    EXPECT_FALSE(log.contains("onInstallationOrUpdateFinished package:  \"Quillon\"")) << "the first run was still in flight";
    EXPECT_FALSE(client.started());
}

TEST_F(LaunchDecisionTest, FunnelEventsSentJustBeforeTheClientStartsArriveWhole)
{
    client.forget();
    // A machine that never sent an event.
    QSettings().clear();
    publishClient();
    writeConfiguration(false, server.url(FUNNEL_PATH).toString());
    // Each funnel answer is delayed, so the posts are still open when the launcher starts the
    // client and exits.
    server.setAnswer(FUNNEL_PATH, THttpAnswer::ok("{}").delayedBy(300));

    // The launcher itself must exit with 0 after starting the client.
    EXPECT_EQ(bundle.run({"--first-launch"}, nullptr, client.environment()), 0);
    ASSERT_TRUE(client.waitForStart());
    // The server keeps only requests whose body came whole.
    EXPECT_TRUE(QTest::qWaitFor([&] { return funnelRequests().size() == 3; }, 5000)) << funnelRequests().size();
    QList<QByteArray> bodies;
    for (const THttpRequest& request : funnelRequests())
        bodies << request.body;
    std::sort(bodies.begin(), bodies.end());
    const QString id = QSettings().value("FunnelUuid").toString();
    EXPECT_EQ(bodies, (QList<QByteArray> {funnelBody(true, id, "launcher_downloaded"), funnelBody(true, id, "launcher_started"),
                          funnelBody(true, id, "launcher_verified")}));
}

TEST_F(LaunchDecisionTest, TheEndWaitsForTheFunnelAtMostItsBoundWithTheSingleInstanceGivenUp)
{
    client.forget();
    publishClient();
    writeConfiguration(false, server.url(FUNNEL_PATH).toString());
    // The funnel is never answered, so the first launcher keeps waiting on its posts after
    // starting the client.
    server.setAnswer(FUNNEL_PATH, THttpAnswer::ok("{}").heldUntilReleased());
    auto first = bundle.start({"--first-launch"}, client.environment());
    // Up to 120 seconds for the first run to install the package and start the client.
    ASSERT_TRUE(QTest::qWaitFor([&] { return client.started(); }, 120000)) << bundle.readLog().toStdString();
    QElapsedTimer sinceClientStart;
    sinceClientStart.start();
    // A second launcher waits for its configuration and writes nothing meanwhile.
    server.setAnswer(CONFIGURATION_PATH, THttpAnswer::ok("{}").heldUntilReleased());

    // The first launcher must stop counting as a running launcher while its process still waits on
    // the funnel, as the next check shows.
    ASSERT_TRUE(TLauncherBundle::waitForNoRunningLauncher(20000));
    EXPECT_EQ(first->state(), QProcess::Running) << "the first launcher waits for its funnel posts";
    auto second = bundle.start({}, client.environment());
    // It empties the log as it starts.
    QString secondLog;
    // The second launcher has logged loading its configuration. Because its configuration answer
    // is held, it never reaches a funnel event, which shows it was not refused as a second
    // instance.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            secondLog = bundle.readLog();
            return secondLog.contains("load configuration") && !secondLog.contains("sendFunnelEvent");
        },
        20000))
        << "not refused as a second instance";

    EXPECT_TRUE(QTest::qWaitFor([&] { return first->state() == QProcess::NotRunning; }, 20000));
    // Measured from the client's start, the first launcher must end within 7000 ms although its
    // funnel answers never came.
    EXPECT_LT(sinceClientStart.elapsed(), 3000 + 4000) << "the wait is bounded; the rest is slack for a busy machine";
    EXPECT_EQ(first->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first->exitCode(), 0);
    // All three posts reached the server even though none was answered.
    EXPECT_EQ(funnelRequests().size(), 3) << server.requestTargets().join(' ').toStdString();
    // The log must be exactly what the second launcher wrote, with no line added by the first.
    EXPECT_EQ(bundle.readLog(), secondLog) << "the first launcher wrote nothing into the second one's log";
    // The second launcher would keep waiting on its held configuration, so it is killed.
    second->kill();
    second->waitForFinished();
}

}
