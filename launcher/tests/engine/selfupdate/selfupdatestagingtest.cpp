#include "engine/configuration/launcherfilesystemhelper.h"
#include "engine/configuration/launchersettings.h"
#include "engine/configuration/packageconfigurationreader.h"
#include "engine/selfupdate/selfupdatestaging.h"
#include "support/publisher.h"
#include "support/testfiles.h"
#include "support/testhome.h"

#include <QFileInfo>
#include <QMap>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

using namespace korva::launcher;
using namespace korva::testing;

namespace {

const QString EXECUTABLE = QStringLiteral("quillon-launcher");

// A swap where one file of the bundle cannot be removed (immutable); empty for none.
struct TSwapCase
{
    const char* name;
    QString undeletable;
    // Thrown while the running executable is still in place.
    bool throws;
    QByteArray executable;
    bool fullMarkerOfTheNewVersion;
};

void PrintTo(const TSwapCase& c, std::ostream* os)
{
    *os << c.name;
}

class SelfUpdateSwapTest : public ::testing::TestWithParam<TSwapCase>
{
protected:
    void SetUp() override
    {
        bundle = TTestHome::makeDirectory("swap-bundle");
        helper = std::make_shared<TLauncherFilesystemHelper>(bundle);
    }

    void TearDown() override
    {
        if (!GetParam().undeletable.isEmpty())
            setImmutable(bundle + "/" + GetParam().undeletable, false);
    }

    TPackageConfigurationReader publish(const QString& version, const QMap<QString, QByteArray>& files) const
    {
        const QString source = TTestHome::makeDirectory("swap-source-" + version);
        for (auto file = files.begin(); file != files.end(); ++file)
            writeFile(source + "/" + file.key(), file.value());
        TPublication publication;
        publication.source = source;
        publication.version = version;
        publication.executable = EXECUTABLE;
        const TPublishResult published
            = TTestPublisher(TPublishOptions {64 * 1024, EChunkStorage::Raw}).publish(publication, TTestHome::makeDirectory("swap-cdn-" + version));
        return TPackageConfigurationReader(published.packageJson, QByteArray(), QUrl("http://127.0.0.1/"), QUrl(), *helper->launcherSettings());
    }

    QString bundle;
    std::shared_ptr<TLauncherFilesystemHelper> helper;
};

TEST_P(SelfUpdateSwapTest, AFailureBeforeTheExecutableThrowsAndOneAfterItLeavesThePartialMarker)
{
    const TSwapCase& c = GetParam();
    const QMap<QString, QByteArray> installedFiles {{EXECUTABLE, "old launcher"}, {"notes", "n7"}, {"old.txt", "o7"}};
    const TPackageConfigurationReader installed = publish("0.0.7", installedFiles);
    const TPackageConfigurationReader server = publish("0.0.8", {{EXECUTABLE, "new launcher"}, {"notes/readme.txt", "n8"}});
    for (auto file = installedFiles.begin(); file != installedFiles.end(); ++file)
        writeFile(bundle + "/" + file.key(), file.value());
    writeFile(bundle + "/package.json", installed.rawPackageJsonData());
    // What a successful run leaves in the staging directory.
    const TSelfUpdateStaging staging(helper, QDir(bundle));
    const QString staged = staging.directory().absolutePath();
    writeFile(staged + "/" + EXECUTABLE, "new launcher");
    writeFile(staged + "/notes/readme.txt", "n8");
    writeFile(staged + "/package.json", server.rawPackageJsonData());
    TFileInPackageVector filesToRemove;
    for (const TFileInPackage& file : installed.containedFiles()) {
        if (server.findFileByRelativePath(file.relativeLocalPath()) == server.containedFiles().end())
            filesToRemove.push_back(file);
    }
    if (!c.undeletable.isEmpty() && !setImmutable(bundle + "/" + c.undeletable, true))
        GTEST_SKIP() << "the file system cannot make a file immutable";

    bool thrown = false;
    try {
        staging.swapIntoBundle(server, filesToRemove);
    } catch (const std::runtime_error&) {
        thrown = true;
    }
    EXPECT_EQ(thrown, c.throws);
    EXPECT_EQ(readFile(bundle + "/" + EXECUTABLE), c.executable);
    EXPECT_EQ(readFile(bundle + "/package.json"), c.fullMarkerOfTheNewVersion ? server.rawPackageJsonData() : QByteArray());
    // Otherwise the configuration being replaced, so that the next update rescans and removes.
    EXPECT_EQ(readFile(bundle + "/partial-package.json"), c.fullMarkerOfTheNewVersion ? QByteArray() : installed.rawPackageJsonData());
    EXPECT_EQ(QFileInfo::exists(bundle + "/old.txt"), c.throws || c.undeletable == "old.txt");
}

INSTANTIATE_TEST_SUITE_P(Cases, SelfUpdateSwapTest,
    ::testing::Values(TSwapCase {"nothingFails", {}, false, "new launcher", true},
        // A file where the new version has a directory.
        TSwapCase {"whatStandsInTheWayCannotGo", "notes", true, "old launcher", false},
        TSwapCase {"anObsoleteFileCannotGo", "old.txt", false, "new launcher", false}),
    [](const ::testing::TestParamInfo<TSwapCase>& info) { return std::string(info.param.name); });

}
