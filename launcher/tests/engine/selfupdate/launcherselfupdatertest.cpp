#include "engine/configuration/launcherfilesystemhelper.h"
#include "engine/configuration/launchersettings.h"
#include "engine/configuration/packageconfigurationreader.h"
#include "engine/selfupdate/launcherselfupdater.h"
#include "engine/selfupdate/selfupdatestaging.h"
#include "support/testfiles.h"
#include "support/testhome.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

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

TEST_F(LauncherSelfUpdaterTest, TheCleanUpDeletesOnlyOldFilesDirectlyInTheBundleAndTheStagingDirectory)
{
    writeFile(bundle + "/a.old", "a");
    writeFile(bundle + "/b.OLD", "b");
    QDir().mkpath(bundle + "/c.old");
    writeFile(bundle + "/sub/e.old", "e");
    writeFile(bundle + "/" + TSelfUpdateStaging::DIRECTORY_NAME + "/quillon-launcher", "half an update");

    TLauncherSelfUpdater(helper).cleanupOldLauncherVersion();
    EXPECT_FALSE(QFileInfo::exists(bundle + "/a.old"));
    EXPECT_TRUE(QFileInfo::exists(bundle + "/b.OLD"));
    EXPECT_TRUE(QFileInfo(bundle + "/c.old").isDir());
    EXPECT_TRUE(QFileInfo::exists(bundle + "/sub/e.old"));
    EXPECT_FALSE(QFileInfo::exists(bundle + "/" + TSelfUpdateStaging::DIRECTORY_NAME));
}

}
