// A start without the configuration server: the launcher reads its backup and the
// installed packages' documents, and starts what is installed.

#include "support/httptestserver.h"
#include "support/launcherbundle.h"
#include "support/publishedclient.h"
#include "support/testclient.h"
#include "support/testfiles.h"
#include "support/testhome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

using korva::publish::EChunkStorage;
using korva::testing::THttpAnswer;
using korva::testing::THttpTestServer;
using korva::testing::TLauncherBundle;
using korva::testing::TTestClient;
using korva::testing::TTestHome;

namespace {

struct TOfflineCase
{
    std::string name;
    // The build names an asset configuration.
    bool withAssets;
    // The installed asset configuration is gone before the offline start.
    bool assetsRemoved;
    bool startsTheClient;
};

void PrintTo(const TOfflineCase& offlineCase, std::ostream* stream)
{
    *stream << offlineCase.name;
}

class OfflineStartTest : public ::testing::TestWithParam<TOfflineCase>
{
protected:
    OfflineStartTest()
        : bundle(TTestHome::makeDirectory("bundle"), LAUNCHER_EXECUTABLE, LAUNCHER_CATALOGUE)
        , client(TTestHome::root() + "/client-output.txt")
    {
    }

    // The test client, with its data as assets or as package files, and a launcher
    // configuration that installs it automatically.
    void publish(bool withAssets)
    {
        const QString cdn = TTestHome::makeDirectory("cdn");
        server = std::make_unique<THttpTestServer>();
        server->serveDirectory(cdn);
        server->setAnswer("/launcher.json",
            THttpAnswer::ok(korva::testing::publishAutomaticallyInstalledClient(cdn, {{"data/world.dat", QByteArray(4096, 'w')}},
                EChunkStorage::Raw, withAssets ? QStringList {"data/world.dat"} : QStringList())));
        bundle.writeSettings(TLauncherBundle::settings(server->url("/launcher.json")));
    }

    static QString installed() { return TTestHome::applicationDataDirectory() + "/packages/quillon.app"; }

    std::unique_ptr<THttpTestServer> server;
    TLauncherBundle bundle;
    TTestClient client;
};

TEST_P(OfflineStartTest, AnInstalledPackageStartsFromItsInstalledDocuments)
{
    const TOfflineCase& test = GetParam();
    publish(test.withAssets);
    QByteArray output;
    ASSERT_EQ(bundle.run({"--first-launch"}, &output, client.environment()), 0) << output.toStdString();
    ASSERT_TRUE(client.waitForStart()) << bundle.readLog().toStdString();
    ASSERT_EQ(QFileInfo::exists(installed() + "/assets.json"), test.withAssets);
    if (test.assetsRemoved) {
        ASSERT_TRUE(QFile::remove(installed() + "/assets.json"));
    }
    client.forget();
    // The server is gone: its address refuses every connection.
    server.reset();

    const std::optional<int> ended = bundle.runUntil({"--first-launch"},
        [&] { return client.started() || bundle.readLog().contains("message box:"); }, client.environment());
    const QString log = bundle.readLog();
    if (test.startsTheClient) {
        EXPECT_TRUE(log.contains("FullInstallationMarker  \"" + installed() + "/package.json\"")) << log.toStdString();
        EXPECT_TRUE(client.waitForStart()) << log.toStdString();
        EXPECT_EQ(ended.value_or(0), 0);
        EXPECT_FALSE(log.contains("message box:")) << log.toStdString();
    } else {
        // No tile: the window says that the server cannot be reached, and nothing starts.
        EXPECT_FALSE(client.started());
        EXPECT_TRUE(log.contains("message box: Connection problem")) << log.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, OfflineStartTest,
    ::testing::ValuesIn(std::vector<TOfflineCase> {
        {"WithoutAssets", false, false, true},
        {"WithAssets", true, false, true},
        {"WithAssetsWhoseInstalledDocumentIsGone", true, true, false},
    }),
    [](const ::testing::TestParamInfo<TOfflineCase>& info) { return info.param.name; });

}
