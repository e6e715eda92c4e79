/*
 * Exercises TInstallationManager on Linux x86_64 against a test home, using a launcher
 * configuration of four packages plus the launcher itself. Each test attaches server package
 * configurations to packages and lays out marker files under package directories with makeTree. It
 * then calls the manager and checks the files with expectTree or stateOf, and the package status
 * or default flag. The fixture keeps the helper and configuration that every manager is built
 * from, so resetConfiguration must run before makeManager whenever a case needs packages without
 * earlier attached configurations or statuses.
 */
#include "engine/installation/installationmanager.h"
#include "engine/configuration/launcherconfigurationreader.h"
#include "engine/configuration/launcherfilesystemhelper.h"
#include "engine/configuration/launchersettings.h"
#include "engine/package/package.h"
#include "engine/package/packagebuild.h"
#include "engine/configuration/packageconfigurationreader.h"

#include "support/testhome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "support/testfiles.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using namespace korva::launcher;
using korva::testing::TTestHome;

#if defined(__linux__) && defined(__x86_64__)
using korva::testing::writeFile;

namespace {

// Every package and the launcher has a single linux x86_64 build, so on the machines the
// surrounding guard admits, attach always finds a matching build. The launcher's directoryname
// equals the bundle's base name used in SetUp.
const QByteArray LAUNCHER_CONFIGURATION = R"({
    "launcher":{"name":"Launcher","directoryname":"Quillon","builds":[{"os":"linux","architecture":"x86_64"}]},
    "packages":[
        {"name":"Alpha","directoryname":"Alpha","builds":[{"os":"linux","architecture":"x86_64"}]},
        {"name":"Beta","directoryname":"Beta","builds":[{"os":"linux","architecture":"x86_64"}]},
        {"name":"Gamma","directoryname":"Gamma","builds":[{"os":"linux","architecture":"x86_64"}]},
        {"name":"Delta","directoryname":"Delta","builds":[{"os":"linux","architecture":"x86_64"}]}]})";

// Settings lines naming the full marker, the partial marker and the asset file; the tables below
// use these three names.
const QByteArray STANDARD_MARKERS = "packageFile=package.json\npartialPackageFile=partial-package.json\nassetFile=assets.json\n";

// P1 and P2 differ only in version, so any status difference between them comes from version
// comparison.
const QByteArray P1 = R"({"version":"1","executable":"bin/game"})";
const QByteArray P2 = R"({"version":"2","executable":"bin/game"})";
const QByteArray A1 = R"({"version":1})";
// Same version as A1 but written as a string, to show both forms are treated alike.
const QByteArray A1_TEXT = R"({"version":"1"})";
const QByteArray A2 = R"({"version":2})";
const QByteArray A11 = R"({"version":11})";
// An unterminated object, for configurations that must fail to parse.
const QByteArray REJECTED = "{";

// Files below a directory: a relative path and its contents, "dir/" for a directory,
// "->" followed by an absolute target for a symbolic link.
using TTree = std::vector<std::pair<QString, QByteArray>>;

// Entries are created in order, so a directory entry such as "default/" must come before files
// inside it.
void makeTree(const QString& root, const TTree& tree)
{
    for (const auto& [relative, contents] : tree) {
        const QString path = root + "/" + relative;
        if (relative.endsWith('/')) {
            // mkpath also creates missing parents, so nested directories need no separate entries.
            QDir().mkpath(path);
        } else if (contents.startsWith("->")) {
            // The link's parent is made first because QFile::link does not create directories.
            QDir().mkpath(QFileInfo(path).path());
            // ASSERT_TRUE inside this helper only returns from makeTree; the calling test keeps
            // running.
            ASSERT_TRUE(QFile::link(QString::fromUtf8(contents.mid(2)), path)) << path.toStdString();
        } else {
            writeFile(path, contents);
        }
    }
}

// "missing", "dir", "->target" or the file's contents.
std::string stateOf(const QString& path)
{
    // Symbolic links are checked first because exists() follows the link, so a dangling link would
    // otherwise read as "missing".
    const QFileInfo info(path);
    if (info.isSymLink())
        return "->" + info.symLinkTarget().toStdString();
    if (!info.exists())
        return "missing";
    if (info.isDir())
        return "dir";
    QFile file(path);
    // An empty regular file yields "", which the default-marker expectations compare against.
    file.open(QIODevice::ReadOnly);
    return file.readAll().toStdString();
}

// Only the listed paths are checked; other files below root are ignored. The context labels the
// failing case.
void expectTree(const QString& root, const TTree& expected, const char* context)
{
    for (const auto& [relative, state] : expected)
        EXPECT_EQ(stateOf(root + "/" + relative), state.toStdString()) << context << ": " << relative.toStdString();
}

using TAction = std::function<void(TInstallationManager&, const std::shared_ptr<TPackage>&)>;

// P2 reaches the manager, yet the transition cases expect an existing full or partial marker's
// contents to become the partial marker; P2 is only written when neither exists.
void startRun(TInstallationManager& manager, const std::shared_ptr<TPackage>& package, const QByteArray& assets)
{
    manager.markPackageAsPartiallyInstalled(package, P2, assets);
}

// Each action wraps one manager call with fixed arguments so tables can name a step of a run; the
// _WITHOUT_ASSETS forms pass an empty asset configuration.
const TAction START = [](TInstallationManager& m, const std::shared_ptr<TPackage>& p) { startRun(m, p, A2); };
const TAction START_WITHOUT_ASSETS = [](TInstallationManager& m, const std::shared_ptr<TPackage>& p) { startRun(m, p, {}); };
const TAction DOWNLOADED = [](TInstallationManager& m, const std::shared_ptr<TPackage>& p) {
    m.updatePartiallyInstalledPackage(p, P2, A2);
};
const TAction DOWNLOADED_WITHOUT_ASSETS = [](TInstallationManager& m, const std::shared_ptr<TPackage>& p) {
    // With empty assets the cases expect assets.json to be left as it was, not written empty.
    m.updatePartiallyInstalledPackage(p, P2, {});
};
const TAction VERIFIED = [](TInstallationManager& m, const std::shared_ptr<TPackage>& p) { m.markPackageAsFullyInstalled(p, P2, A2); };
const TAction VERIFIED_WITHOUT_ASSETS = [](TInstallationManager& m, const std::shared_ptr<TPackage>& p) {
    m.markPackageAsFullyInstalled(p, P2, {});
};
const TAction MADE_DEFAULT = [](TInstallationManager& m, const std::shared_ptr<TPackage>& p) { m.setDefaultPackage(p); };

class InstallationManagerTest : public ::testing::Test
{
protected:
    // Clearing the application data directory keeps package directories of earlier tests from
    // changing status or default results.
    void SetUp() override
    {
        QDir(TTestHome::applicationDataDirectory()).removeRecursively();
        root = TTestHome::makeDirectory("manager");
        bundle = root + "/Quillon.app";
        // The helper must exist before any attach, which reads its launcher settings.
        helper = helperWithMarkers(STANDARD_MARKERS);
        resetConfiguration();
    }

    // A helper for an executable inside the bundle, with its own settings beside it.
    std::shared_ptr<TLauncherFilesystemHelper> helperWithMarkers(const QByteArray& files) const
    {
        const QString executableDirectory = bundle + "/Contents/MacOS";
        writeFile(executableDirectory + "/launchersettings.ini", "[DIRECTORIES]\npackages=packages\n[FILES]\n" + files);
        return std::make_shared<TLauncherFilesystemHelper>(executableDirectory);
    }

    void resetConfiguration()
    {
        // A fresh reader drops all attached configurations and stored statuses; tests call it per
        // case for that reason.
        configuration = std::make_shared<TLauncherConfigurationReader>(LAUNCHER_CONFIGURATION, QUrl("https://cdn.example/"));
    }

    // Indexes follow the "packages" array: 0 Alpha, 1 Beta, 2 Gamma, 3 Delta.
    std::shared_ptr<TPackage> package(size_t index) const { return configuration->packages().at(index); }

    // Parses packageJson and assetJson with the helper's settings and attaches the result to the
    // package's local build, where the manager reads the server configuration.
    void attach(const std::shared_ptr<TPackage>& package, const QByteArray& packageJson, const QByteArray& assetJson = {}) const
    {
        package->findBuildMatchingLocalArchitectureAndOS()->setPackageConfiguration(std::make_unique<TPackageConfigurationReader>(
            packageJson, assetJson, QUrl("https://cdn.example/p/"), QUrl("https://cdn.example/a/"), *helper->launcherSettings()));
    }

    // The tests expect the manager to place each package here; the executable lookups show the
    // name is matched case-sensitively.
    static QString packageDirectory(const QString& name)
    {
        return TTestHome::applicationDataDirectory() + "/packages/" + name + ".app";
    }

    // The manager holds the pointers current at this call, so a manager made before
    // resetConfiguration keeps working on the old configuration.
    std::unique_ptr<TInstallationManager> makeManager() const
    {
        return std::make_unique<TInstallationManager>(configuration, helper);
    }

    QString root;
    QString bundle;
    std::shared_ptr<TLauncherFilesystemHelper> helper;
    std::shared_ptr<TLauncherConfigurationReader> configuration;
};

// Both the status stored on the package right after construction and a fresh
// determineInstallationStatus must agree. Example: with server A1 and an installed A1 the result
// is UpdateRequired, while A11 on both sides is UpToDate, so version 1 in either number or string
// form never counts as current.
TEST_F(InstallationManagerTest, StatusFollowsTheMarkersAndTheVersions)
{
    struct Case {
        const char* name;
        const QByteArray* server; // null: no configuration for this machine
        QByteArray serverAssets;
        TTree installed;
        EPackageStatus expected;
    };
    const std::vector<Case> cases {
        {"no configuration for this machine", nullptr, {}, {{"package.json", P1}}, EPackageStatus::NotInstalled},
        {"rejected server configuration", &REJECTED, {}, {{"package.json", P1}}, EPackageStatus::NotInstalled},
        {"nothing installed", &P1, A2, {}, EPackageStatus::NotInstalled},
        {"only a partial marker, whatever it holds", &P1, A2, {{"partial-package.json", "not json"}},
            EPackageStatus::PartiallyInstalled},
        {"partial marker of the server's version", &P1, A2, {{"partial-package.json", P1}, {"assets.json", A2}},
            EPackageStatus::PartiallyInstalled},
        {"current", &P1, A2, {{"package.json", P1}, {"assets.json", A2}}, EPackageStatus::UpToDate},
        {"full marker counts before the partial one", &P1, A2,
            {{"package.json", P1}, {"partial-package.json", P2}, {"assets.json", A2}}, EPackageStatus::UpToDate},
        {"older package version", &P2, A2, {{"package.json", P1}, {"assets.json", A2}}, EPackageStatus::UpdateRequired},
        {"older asset version", &P1, A2, {{"package.json", P1}, {"assets.json", A1}}, EPackageStatus::UpdateRequired},
        {"server asset version 1 always updates", &P1, A1, {{"package.json", P1}, {"assets.json", A1}},
            EPackageStatus::UpdateRequired},
        {"server asset version \"1\" always updates", &P1, A1_TEXT, {{"package.json", P1}, {"assets.json", A1_TEXT}},
            EPackageStatus::UpdateRequired},
        {"server asset version 11 is current", &P1, A11, {{"package.json", P1}, {"assets.json", A11}}, EPackageStatus::UpToDate},
        {"no asset configuration anywhere", &P1, {}, {{"package.json", P1}}, EPackageStatus::UpToDate},
        {"an earlier asset file keeps counting", &P1, {}, {{"package.json", P1}, {"assets.json", A2}},
            EPackageStatus::UpdateRequired},
        {"unparsable full marker", &P1, {}, {{"package.json", "{"}}, EPackageStatus::UpdateRequired},
    };
    // Each case starts from a new configuration and an empty Alpha directory so neither server
    // data nor markers carry over.
    for (const Case& c : cases) {
        resetConfiguration();
        if (c.server)
            attach(package(0), *c.server, c.serverAssets);
        const QString directory = packageDirectory("Alpha");
        QDir(directory).removeRecursively();
        makeTree(directory, c.installed);

        const auto manager = makeManager();
        EXPECT_EQ(package(0)->localPackageStatus(), c.expected) << c.name;
        EXPECT_EQ(manager->determineInstallationStatus(package(0)), c.expected) << c.name;
    }
}

// A single manager serves every case; only the Alpha directory and its status are reset between
// them.
TEST_F(InstallationManagerTest, MarkerTransitionsOfARun)
{
    struct Case {
        const char* name;
        TAction transition;
        TTree before;
        TTree after;
        EPackageStatus status;
    };
    const std::vector<Case> cases {
        {"start on a package never installed", START, {},
            {{"package.json", "missing"}, {"partial-package.json", P2}, {"assets.json", A2}}, EPackageStatus::PartiallyInstalled},
        {"start keeps the installed configuration as partial marker", START,
            {{"package.json", P1}, {"partial-package.json", "stale"}, {"assets.json", A1}},
            {{"package.json", "missing"}, {"partial-package.json", P1}, {"assets.json", A2}}, EPackageStatus::PartiallyInstalled},
        {"start after an interrupted run keeps its partial marker", START_WITHOUT_ASSETS,
            {{"partial-package.json", P1}, {"assets.json", A1}},
            {{"package.json", "missing"}, {"partial-package.json", P1}, {"assets.json", A1}}, EPackageStatus::PartiallyInstalled},
        {"download records the server's configuration", DOWNLOADED, {{"package.json", P1}, {"assets.json", A1}},
            {{"package.json", "missing"}, {"partial-package.json", P2}, {"assets.json", A2}}, EPackageStatus::PartiallyInstalled},
        {"download without asset configuration", DOWNLOADED_WITHOUT_ASSETS, {{"partial-package.json", P1}},
            {{"package.json", "missing"}, {"partial-package.json", P2}, {"assets.json", "missing"}},
            EPackageStatus::PartiallyInstalled},
        {"verification completes the installation", VERIFIED, {{"partial-package.json", P2}, {"assets.json", A1}},
            {{"package.json", P2}, {"partial-package.json", "missing"}, {"assets.json", A2}}, EPackageStatus::UpToDate},
        {"verification keeps an earlier asset file", VERIFIED_WITHOUT_ASSETS, {{"partial-package.json", P2}, {"assets.json", A1}},
            {{"package.json", P2}, {"partial-package.json", "missing"}, {"assets.json", A1}}, EPackageStatus::UpToDate},
        {"verification creates a missing directory", VERIFIED, {},
            {{"package.json", P2}, {"partial-package.json", "missing"}, {"assets.json", A2}}, EPackageStatus::UpToDate},
    };
    // The server holds P2 with A2, so a complete run ends with P2 as the full marker.
    attach(package(0), P2, A2);
    const auto manager = makeManager();
    const QString directory = packageDirectory("Alpha");
    for (const Case& c : cases) {
        QDir(directory).removeRecursively();
        makeTree(directory, c.before);
        package(0)->setLocalPackageStatus(EPackageStatus::Unknown);

        c.transition(*manager, package(0));
        expectTree(directory, c.after, c.name);
        EXPECT_EQ(package(0)->localPackageStatus(), c.status) << c.name;
    }
}

// The combined version reads "P<package> A<asset>" with "?" for a part that was not read; without
// any marker even an existing assets.json is not read.
TEST_F(InstallationManagerTest, TheInstalledConfigurationOfARunIsTheFullMarkerElseThePartialOne)
{
    struct Case {
        const char* name;
        TTree installed;
        bool initialized;
        const char* version;
    };
    const std::vector<Case> cases {
        {"full marker", {{"package.json", P1}, {"partial-package.json", P2}, {"assets.json", A2}}, true, "P1 A2"},
        {"partial marker", {{"partial-package.json", P2}}, true, "P2 A?"},
        {"no marker", {{"assets.json", A2}}, false, "P? A?"},
    };
    // No configuration is attached, so reading from the directory depends on the files alone.
    const auto manager = makeManager();
    const QString directory = packageDirectory("Alpha");
    for (const Case& c : cases) {
        QDir(directory).removeRecursively();
        makeTree(directory, c.installed);
        const TPackageConfigurationReader installed = manager->readPackageConfigurationFromInstallationDirectory(QDir(directory));
        EXPECT_EQ(installed.initializedSuccessfully(), c.initialized) << c.name;
        EXPECT_EQ(installed.combinedPackageAndAssetVersion(), c.version) << c.name;
    }
}

// A marker whose name is taken by a link to a file elsewhere is replaced; what the link
// points to is never written.
TEST_F(InstallationManagerTest, MarkersReplaceSymbolicLinksInsteadOfWritingThroughThem)
{
    // Links point into a directory outside the package; "target.json" exists, "created.json" never
    // does.
    const QString outside = root + "/outside";
    const QByteArray target = (outside + "/target.json").toUtf8();
    const QByteArray dangling = (outside + "/created.json").toUtf8();
    struct Case {
        const char* name;
        TAction action;
        QString marker;
        QByteArray linkTarget;
        QByteArray expected;
    };
    // Each case puts a link under one marker name, runs the step that writes that marker, and
    // expects a regular file with the expected contents, an empty one for "default".
    const std::vector<Case> cases {
        {"dangling partial marker at the start", START, "partial-package.json", "->" + dangling, P2},
        {"asset file at the start", START, "assets.json", "->" + target, A2},
        {"partial marker after the download", DOWNLOADED, "partial-package.json", "->" + target, P2},
        {"full marker after the verification", VERIFIED, "package.json", "->" + dangling, P2},
        {"default marker", MADE_DEFAULT, "default", "->" + target, ""},
    };
    attach(package(0), P2, A2);
    const auto manager = makeManager();
    const QString directory = packageDirectory("Alpha");
    for (const Case& c : cases) {
        // The outside directory is recreated each case so a write through a link in an earlier
        // case cannot hide one in this case.
        QDir(directory).removeRecursively();
        QDir(outside).removeRecursively();
        writeFile(QString::fromUtf8(target), "outside");
        makeTree(directory, {{c.marker, c.linkTarget}});

        c.action(*manager, package(0));
        EXPECT_EQ(stateOf(directory + "/" + c.marker), c.expected.toStdString()) << c.name;
        // The target must still hold "outside" and the dangling target must not appear, so nothing
        // was written through the link.
        EXPECT_EQ(stateOf(QString::fromUtf8(target)), "outside") << c.name;
        EXPECT_EQ(stateOf(QString::fromUtf8(dangling)), "missing") << c.name;
    }
}

// Every marker write is expected to raise std::runtime_error without touching the package's stored
// status or default flag.
TEST_F(InstallationManagerTest, MarkerFailuresRaiseAndLeaveTheStatus)
{
    attach(package(0), P2, A2);
    const auto manager = makeManager();
    // A file where the package directory belongs: nothing can be written below it.
    QDir(packageDirectory("Alpha")).removeRecursively();
    // A regular file at the package directory path makes every marker path below it unwritable.
    writeFile(packageDirectory("Alpha"), "in the way");
    for (const auto& [name, action] : std::vector<std::pair<const char*, TAction>> {
             {"start", START}, {"download", DOWNLOADED}, {"verification", VERIFIED}}) {
        package(0)->setLocalPackageStatus(EPackageStatus::UpdateRequired);
        EXPECT_THROW(action(*manager, package(0)), std::runtime_error) << name;
        EXPECT_EQ(package(0)->localPackageStatus(), EPackageStatus::UpdateRequired) << name;
    }
    EXPECT_THROW(manager->setDefaultPackage(package(0)), std::runtime_error);
    EXPECT_FALSE(package(0)->isDefaultPackage());
}

TEST_F(InstallationManagerTest, MarkerNamesComeFromTheSettings)
{
    // Names differ from the standard ones, so package.json below is only a stray file to the
    // manager.
    helper = helperWithMarkers("packageFile=installed.json\npartialPackageFile=installing.json\nassetFile=content.json\n");
    attach(package(0), P2, A2);
    const auto manager = makeManager();
    const QString directory = packageDirectory("Alpha");
    EXPECT_EQ(manager->packageInstallationMarkerNames(QDir(directory)),
        std::make_pair(directory + "/installed.json", directory + "/installing.json"));

    // The full marker installed.json holds P1 against server P2, hence UpdateRequired; the stray
    // package.json holding P2 does not count.
    makeTree(directory, {{"installed.json", P1}, {"package.json", P2}});
    EXPECT_TRUE(manager->HasFullInstallationMarker(QDir(directory)));
    EXPECT_EQ(manager->determineInstallationStatus(package(0)), EPackageStatus::UpdateRequired);
    // Starting moves installed.json's contents into installing.json and writes content.json,
    // leaving the stray package.json untouched.
    manager->markPackageAsPartiallyInstalled(package(0), P2, A2);
    expectTree(directory, {{"installed.json", "missing"}, {"installing.json", P1}, {"content.json", A2}, {"package.json", P2}},
        "start");
}

TEST_F(InstallationManagerTest, TheLaunchersMarkersLieInTheApplicationBundle)
{
    const std::shared_ptr<TPackage> launcher = configuration->launcherPackage();
    // The executable path is relative to the bundle, not to a packages directory.
    attach(launcher, R"({"version":"0.0.8","executable":"Contents/MacOS/quillon-launcher","parameters":["-a"]})", A2);
    const auto manager = makeManager();

    EXPECT_EQ(QDir::cleanPath(manager->getPackageDirectory(launcher).absolutePath()), bundle);
    // Nothing has been written into the bundle yet, so it has no full marker.
    EXPECT_EQ(manager->determineInstallationStatus(launcher), EPackageStatus::NotInstalled);
    manager->markPackageAsFullyInstalled(
        launcher, launcher->matchingPackageConfiguration()->rawPackageJsonData(), launcher->matchingPackageConfiguration()->rawAssetJsonData());
    expectTree(bundle, {{"package.json", launcher->matchingPackageConfiguration()->rawPackageJsonData()}, {"assets.json", A2}},
        "launcher");
    EXPECT_EQ(manager->determineInstallationStatus(launcher), EPackageStatus::UpToDate);
    EXPECT_EQ(manager->getPackageExecutable(launcher), bundle + "/Contents/MacOS/quillon-launcher");
    EXPECT_EQ(manager->getPackageExecutableParameters(launcher), QStringList {"-a"});
    // The launcher's own directoryname must not produce a directory under packages.
    EXPECT_FALSE(QFileInfo::exists(packageDirectory("Quillon")));
}

TEST_F(InstallationManagerTest, TheFirstInstalledPackageWithADefaultFileIsTheDefault)
{
    // Per package: 'c' configured without markers, 'p' with a partial marker, 'f' with a
    // current full marker, 'n' not configured but with a full marker; upper case adds a
    // "default" file.
    struct Case {
        const char* name;
        const char* packages;
        // Index into names; -1 expects no package to be default.
        int expectedDefault; // -1: none
    };
    const std::vector<Case> cases {
        {"a package that is not installed is passed over", "CPFc", 1},
        {"a package without configuration is passed over", "NfFP", 2},
        {"the first of two current ones", "cFFc", 1},
        {"no default file", "ffnc", -1},
    };
    const std::vector<QString> names {"Alpha", "Beta", "Gamma", "Delta"};
    for (const Case& c : cases) {
        resetConfiguration();
        // Package directories are cleared per case because marker and default files accumulate
        // otherwise.
        QDir(TTestHome::applicationDataDirectory()).removeRecursively();
        for (size_t i = 0; i < names.size(); ++i) {
            // Upper case only adds a default file; the lowered letter chooses configuration and
            // markers.
            const char kind = QChar(c.packages[i]).toLower().toLatin1();
            if (kind != 'n')
                attach(package(i), P1);
            if (kind == 'p')
                makeTree(packageDirectory(names[i]), {{"partial-package.json", P1}});
            if (kind == 'f' || kind == 'n')
                makeTree(packageDirectory(names[i]), {{"package.json", P1}});
            if (QChar(c.packages[i]).isUpper())
                makeTree(packageDirectory(names[i]), {{"default", ""}});
        }

        const auto manager = makeManager();
        // Choosing the default at construction must not remove other default files, as the check
        // below expects for "cFFc".
        EXPECT_EQ(manager->getDefaultPackage(), c.expectedDefault < 0 ? nullptr : package(c.expectedDefault)) << c.name;
        for (size_t i = 0; i < names.size(); ++i) {
            EXPECT_EQ(package(i)->isDefaultPackage(), int(i) == c.expectedDefault) << c.name << ": " << i;
            // The default files of the others stay until a default is chosen.
            EXPECT_EQ(QFileInfo::exists(packageDirectory(names[i]) + "/default"), QChar(c.packages[i]).isUpper())
                << c.name << ": " << i;
        }
    }
}

// The default moves between packages, including to a package never installed and to none at all.
TEST_F(InstallationManagerTest, SettingTheDefaultPackageMovesTheMarker)
{
    for (size_t i = 0; i < 3; ++i)
        attach(package(i), P1);
    makeTree(packageDirectory("Alpha"), {{"package.json", P1}, {"default", ""}});
    // Beta's default is a directory with a file inside; after the first step it must be gone, so
    // the manager removes a non-empty directory of that name.
    makeTree(packageDirectory("Beta"), {{"package.json", P1}, {"default/", ""}, {"default/inside", "x"}});
    makeTree(packageDirectory("Gamma"), {{"package.json", P1}});
    const auto manager = makeManager();
    // Alpha is the first installed package with a default file.
    ASSERT_EQ(manager->getDefaultPackage(), package(0));

    struct Step {
        std::shared_ptr<TPackage> chosen;
        const char* files; // per package: 'd' has a default file, '-' has none
    };
    // Delta has never been installed: its directory is made for the marker.
    const std::vector<Step> steps {{package(2), "--d-"}, {package(3), "---d"}, {nullptr, "----"}, {package(1), "-d--"}};
    const std::vector<QString> names {"Alpha", "Beta", "Gamma", "Delta"};
    for (const Step& step : steps) {
        manager->setDefaultPackage(step.chosen);
        EXPECT_EQ(manager->getDefaultPackage(), step.chosen) << step.files;
        for (size_t i = 0; i < names.size(); ++i) {
            const bool chosen = step.files[i] == 'd';
            EXPECT_EQ(package(i)->isDefaultPackage(), chosen) << step.files << ": " << i;
            // An empty string means an empty regular file, not a directory or link.
            EXPECT_EQ(stateOf(packageDirectory(names[i]) + "/default"), chosen ? "" : "missing") << step.files << ": " << i;
        }
    }
}

// Only packages whose configuration parsed get their FORCE_PATCH file removed and are returned, in
// package order.
TEST_F(InstallationManagerTest, PatchRequestsOfPackagesWithAUsableConfigurationAreConsumed)
{
    attach(package(0), P1);
    // Beta's configuration fails to parse and Gamma has none, so both keep their request files.
    attach(package(1), REJECTED);
    attach(package(3), P1);
    const std::vector<QString> names {"Alpha", "Beta", "Gamma", "Delta"};
    for (const QString& name : names)
        makeTree(packageDirectory(name), {{"FORCE_PATCH", "anything"}});
    const auto manager = makeManager();

    EXPECT_EQ(manager->consumePatchRequestMarkers(), (std::vector<std::shared_ptr<TPackage>> {package(0), package(3)}));
    const std::vector<bool> remaining {false, true, true, false};
    for (size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(QFileInfo::exists(packageDirectory(names[i]) + "/FORCE_PATCH"), remaining[i]) << names[i].toStdString();
    // The files were deleted by the first call, so a second one finds nothing.
    EXPECT_TRUE(manager->consumePatchRequestMarkers().empty());
}

TEST_F(InstallationManagerTest, ExecutableQueries)
{
    // A non-string parameter is expected to come back as an empty string.
    attach(package(0), R"({"version":"1","executable":"bin/game","parameters":["-windowed",3]})");
    attach(package(2), R"({"version":"1","parameters":["-x"]})");
    // The executable path is sound, but the file entry leaving the package directory makes the
    // manager reject the whole configuration.
    attach(package(3), R"({"version":"1","executable":"bin/game","files":[{"localfile":"../escape"}]})");
    const auto manager = makeManager();
    const QString alphaGame = packageDirectory("Alpha") + "/bin/game";

    struct Executable {
        size_t package;
        QString path;
        QStringList parameters;
    };
    const std::vector<Executable> executables {
        {0, alphaGame, {"-windowed", ""}},
        {1, "", {}}, // no configuration
        {2, "", {"-x"}}, // names no executable: it starts nothing
        {3, "", {}}, // rejected for a file path, though its executable is sound
    };
    for (const Executable& e : executables) {
        EXPECT_EQ(manager->getPackageExecutable(package(e.package)), e.path) << e.package;
        EXPECT_EQ(manager->getPackageExecutableParameters(package(e.package)), e.parameters) << e.package;
    }

    const std::vector<std::pair<QString, int>> lookups {
        {alphaGame, 0},
        {packageDirectory("Alpha") + "/bin/./../bin//game", 0},
        {packageDirectory("alpha") + "/bin/game", -1},
        {"", -1}, // packages without an executable match nothing
        {"/elsewhere/bin/game", -1},
    };
    for (const auto& [path, expected] : lookups)
        EXPECT_EQ(manager->getPackageForExecutablePath(path), expected < 0 ? nullptr : package(expected)) << path.toStdString();
}

// With no configuration the manager walks no package list: it creates no packages directory and
// finds no default, executable match or patch request.
TEST_F(InstallationManagerTest, WithoutConfigurationNoPackageListIsWalked)
{
    attach(configuration->launcherPackage(), R"({"version":"1","executable":"Contents/MacOS/quillon-launcher"})");
    TInstallationManager manager(nullptr, helper);
    EXPECT_FALSE(QFileInfo::exists(TTestHome::applicationDataDirectory() + "/packages"));
    EXPECT_EQ(manager.getDefaultPackage(), nullptr);
    EXPECT_EQ(manager.getPackageForExecutablePath(""), nullptr);
    EXPECT_TRUE(manager.consumePatchRequestMarkers().empty());
    // A package passed in directly is still resolved, here the launcher relative to the helper's
    // bundle.
    EXPECT_EQ(manager.getPackageExecutable(configuration->launcherPackage()), bundle + "/Contents/MacOS/quillon-launcher");
}

}
#endif
