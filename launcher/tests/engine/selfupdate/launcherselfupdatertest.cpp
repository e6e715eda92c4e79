#include "engine/configuration/launcherfilesystemhelper.h"
#include "engine/configuration/launchersettings.h"
#include "engine/configuration/packageconfigurationreader.h"
#include "engine/selfupdate/launcherselfupdater.h"
#include "engine/selfupdate/selfupdatelock.h"
#include "engine/selfupdate/selfupdatestaging.h"
#include "support/testfiles.h"
#include "support/testhome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>

using namespace korva::launcher;
using namespace korva::testing;

namespace {

class LauncherSelfUpdaterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        bundle = TTestHome::makeDirectory("selfupdater-bundle");
        helper = std::make_shared<TLauncherFilesystemHelper>(bundle);
    }

    QString bundle;
    std::shared_ptr<TLauncherFilesystemHelper> helper;
};

TEST_F(LauncherSelfUpdaterTest, TheLauncherIsCurrentOnlyForExactlyItsOwnVersionText)
{
    ASSERT_EQ(LAUNCHER_VERSION, "0.0.7");
    const TLauncherSelfUpdater updater(helper);
    EXPECT_TRUE(updater.isLauncherToDate(nullptr));
    const std::vector<std::pair<std::optional<QString>, bool>> cases {
        {QString("0.0.7"), true}, {QString("0.0.8"), false}, {QString("0.0.6"), false}, {QString("0.0.7 "), false}, {QString("?"), false},
        {std::nullopt, false}, // no version: "?"
    };
    for (const auto& [version, current] : cases) {
        QJsonObject document {{"executable", "quillon-launcher"}};
        if (version)
            document.insert("version", *version);
        const TPackageConfigurationReader configuration(
            QJsonDocument(document).toJson(), QByteArray(), QUrl("http://127.0.0.1/"), QUrl(), *helper->launcherSettings());
        ASSERT_TRUE(configuration.initializedSuccessfully());
        EXPECT_EQ(updater.isLauncherToDate(&configuration), current) << configuration.packageVersion().toStdString();
    }
}

// The clean-up with a launcher that knows itself current or not, and with the bundle
// locked by a launcher that is updating it.
struct TCleanUpCase
{
    const char* name;
    bool launcherIsPublishedVersion;
    bool lockedByAnUpdate;
    bool oldFileGoes;
    bool stagingGoes;
};

void PrintTo(const TCleanUpCase& c, std::ostream* os)
{
    *os << c.name;
}

class LauncherSelfUpdaterCleanUpTest : public LauncherSelfUpdaterTest, public ::testing::WithParamInterface<TCleanUpCase>
{
};

TEST_P(LauncherSelfUpdaterCleanUpTest, DeletesOnlyOldFilesDirectlyInTheBundleAndAStagingDirectoryOfNoFurtherUse)
{
    const TCleanUpCase& c = GetParam();
    writeFile(bundle + "/a.old", "a");
    writeFile(bundle + "/b.OLD", "b");
    QDir().mkpath(bundle + "/c.old");
    writeFile(bundle + "/sub/e.old", "e");
    writeFile(bundle + "/" + TSelfUpdateStaging::DIRECTORY_NAME + "/quillon-launcher", "half an update");
    TSelfUpdateLock update {QDir(bundle)};
    if (c.lockedByAnUpdate) {
        ASSERT_TRUE(update.tryTake());
    }

    TLauncherSelfUpdater(helper).cleanupOldLauncherVersion(c.launcherIsPublishedVersion);
    EXPECT_EQ(QFileInfo::exists(bundle + "/a.old"), !c.oldFileGoes);
    EXPECT_TRUE(QFileInfo::exists(bundle + "/b.OLD"));
    EXPECT_TRUE(QFileInfo(bundle + "/c.old").isDir());
    EXPECT_TRUE(QFileInfo::exists(bundle + "/sub/e.old"));
    EXPECT_EQ(QFileInfo::exists(bundle + "/" + TSelfUpdateStaging::DIRECTORY_NAME), !c.stagingGoes);
    EXPECT_TRUE(QFileInfo(bundle + "/" + TSelfUpdateLock::FILE_NAME).isFile()) << "the lock file is no left-over";
}

INSTANTIATE_TEST_SUITE_P(Cases, LauncherSelfUpdaterCleanUpTest,
    ::testing::Values(TCleanUpCase {"thePublishedVersion", true, false, true, true},
        // Offline, with --skip-selfupdate, or without the launcher package's document.
        TCleanUpCase {"notKnownToBeCurrent", false, false, true, false},
        TCleanUpCase {"whileAnotherLauncherUpdates", true, true, false, false}),
    [](const ::testing::TestParamInfo<TCleanUpCase>& info) { return std::string(info.param.name); });

TEST_F(LauncherSelfUpdaterTest, TheLockExcludesEveryOtherOpenUntilItIsReleasedAndNoChildInheritsIt)
{
    TSelfUpdateLock first {QDir(bundle)};
    TSelfUpdateLock second {QDir(bundle)};
    ASSERT_TRUE(first.tryTake());
    EXPECT_FALSE(second.tryTake()) << "held by another open of the same file";

    // A process started while the lock is held keeps nothing of it.
    QProcess child;
    child.start("/bin/sleep", {"30"});
    ASSERT_TRUE(child.waitForStarted());
    first.release();
    EXPECT_TRUE(second.tryTake());
    child.kill();
    child.waitForFinished();
}

TEST_F(LauncherSelfUpdaterTest, ALockFileThatCannotBeMadeFailsNamingIt)
{
    const QString path = bundle + "/" + TSelfUpdateLock::FILE_NAME;
    const QString elsewhere = TTestHome::makeDirectory("elsewhere") + "/lock";
    ASSERT_TRUE(QFile::link(elsewhere, path));
    try {
        TSelfUpdateLock lock {QDir(bundle)};
        lock.tryTake();
        FAIL() << "a link in the lock file's place was followed";
    } catch (const std::runtime_error& error) {
        EXPECT_TRUE(QString::fromUtf8(error.what()).startsWith("I/O error on file '" + path + "'")) << error.what();
    }
    EXPECT_FALSE(QFileInfo::exists(elsewhere));
}

}
