// Names that the data folder's file system takes for one (exFAT folds case): an update
// that renames a file only by case, two names of one version at the end of a long path,
// and a launcher package that renames a file by case on a bundle on such a partition.

#include "app/selfupdatefixture.h"
#include "support/gamespartition.h"
#include "support/httptestserver.h"
#include "support/launcherbundle.h"
#include "support/publishedclient.h"
#include "support/testclient.h"
#include "support/testfiles.h"
#include "support/testhome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

using korva::publish::EChunkStorage;
using korva::testing::EXECUTABLE;
using korva::testing::SelfUpdateTest;
using korva::testing::TGamesPartition;
using korva::testing::THttpAnswer;
using korva::testing::THttpTestServer;
using korva::testing::TLauncherBundle;
using korva::testing::TTestClient;
using korva::testing::TTestHome;
using korva::testing::readFile;

namespace {

const QByteArray README = QByteArray(40 * 1024, 'r');
const QByteArray OTHER_README = QByteArray(45 * 1024, 'R');

// The launcher of a player whose data folder is the test's own file system or, where
// `partition` is set, an exFAT partition mounted without uid= and used by another user.
class FoldedNamesTest : public ::testing::Test
{
protected:
    FoldedNamesTest()
        : bundle(TTestHome::makeDirectory("bundle"), LAUNCHER_EXECUTABLE, LAUNCHER_CATALOGUE)
        , client(TTestHome::root() + "/client-output.txt")
        , cdn(TTestHome::makeDirectory("cdn"))
    {
        server.serveDirectory(cdn);
    }

    void publish(const QMap<QString, QByteArray>& files, bool verified = false)
    {
        server.setAnswer("/launcher.json",
            THttpAnswer::ok(korva::testing::publishAutomaticallyInstalledClient(cdn, files, EChunkStorage::Lzma)));
        bundle.writeSettings(TLauncherBundle::settings(server.url("/launcher.json"))
            + (verified ? "\n[OPTIONS]\nskipVerification=false\n" : ""));
    }

    // Why there is no exFAT data folder of the other user, or empty.
    QString mountTheDataFolder() { return korva::testing::mountTheDataFolderForTheOtherUser(bundle, partition); }

    static QString installed() { return TTestHome::applicationDataDirectory() + "/packages/quillon.app"; }

    // One start that ends complete: exit 0, the client started, the full marker alone.
    void expectOneCompleteStart()
    {
        client.forget();
        QByteArray output;
        EXPECT_EQ(bundle.run({"--first-launch"}, &output, client.environment()), 0) << output.toStdString();
        EXPECT_TRUE(client.waitForStart()) << output.toStdString() << bundle.readLog().toStdString();
        EXPECT_TRUE(QFileInfo::exists(installed() + "/package.json"));
        EXPECT_FALSE(QFileInfo::exists(installed() + "/partial-package.json"));
    }

    // Goes last, once the bundle has ended every launcher of the test.
    std::unique_ptr<TGamesPartition> partition;
    THttpTestServer server;
    TLauncherBundle bundle;
    TTestClient client;
    const QString cdn;
};

struct TRenameCase
{
    std::string name;
    bool onExFat;
    QByteArray newBytes;
    bool verified;
};

void PrintTo(const TRenameCase& renameCase, std::ostream* stream)
{
    *stream << renameCase.name;
}

// Version 2 fixes the case of a name that version 1 installed. Where the file system
// takes the two for one name, the old one is the new file and must not be removed as
// obsolete; where it keeps them apart, the update is exact.
class CaseOnlyRenameTest : public FoldedNamesTest, public ::testing::WithParamInterface<TRenameCase>
{
};

TEST_P(CaseOnlyRenameTest, OneUpdateStartEndsCompleteWithTheNewVersionsBytesAtItsPath)
{
    if (GetParam().onExFat) {
        const QString unavailable = mountTheDataFolder();
        if (!unavailable.isEmpty())
            GTEST_SKIP() << unavailable.toStdString();
    }
    publish({{"data/readme.txt", README}});
    expectOneCompleteStart();
    ASSERT_TRUE(readFile(installed() + "/data/readme.txt") == README);

    publish({{"Data/README.txt", GetParam().newBytes}}, GetParam().verified);
    QFile::remove(bundle.logFilePath());
    expectOneCompleteStart();
    const QString log = bundle.readLog();
    EXPECT_TRUE(readFile(installed() + "/Data/README.txt") == GetParam().newBytes) << log.toStdString();
    if (GetParam().verified) {
        EXPECT_TRUE(log.contains("onVerifyFinished with  true")) << log.toStdString();
    }
    if (GetParam().onExFat) {
        EXPECT_TRUE(log.contains("keeping data/readme.txt as Data/README.txt - the file system of " + installed()
            + " takes them for one file")) << log.toStdString();
        // One file, whatever case its name keeps.
        EXPECT_EQ(QDir(installed() + "/Data").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).size(), 1);
    } else {
        EXPECT_FALSE(QFileInfo::exists(installed() + "/data/readme.txt"));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CaseOnlyRenameTest,
    ::testing::ValuesIn(std::vector<TRenameCase> {
        {"ExFatSameBytes", true, README, false},
        {"ExFatOtherBytes", true, OTHER_README, false},
        {"ExFatSameBytesVerified", true, README, true},
        {"OwnFileSystemSameBytes", false, README, false},
        {"OwnFileSystemOtherBytes", false, OTHER_README, false},
    }),
    [](const ::testing::TestParamInfo<TRenameCase>& info) { return info.param.name; });

// The folder below the package directory at whose end `leaf` makes a full path of
// `length` bytes, in segments that exFAT takes (at most 255 UTF-16 units each).
QString deepFolder(const QString& packageDirectory, const QString& leaf, int length)
{
    int room = length - packageDirectory.size() - 2 - leaf.size();
    QStringList segments;
    for (char letter = 'a'; room > 0; ++letter) {
        const int size = room > 201 ? 200 : room;
        segments << QString(size, QLatin1Char(letter));
        room -= size + 1;
    }
    return segments.join('/');
}

struct TLongTwinsCase
{
    std::string name;
    bool onExFat;
};

void PrintTo(const TLongTwinsCase& twinsCase, std::ostream* stream)
{
    *stream << twinsCase.name;
}

// Two names of one version that exFAT folds into one, at the end of a path too long for
// the two below a scratch folder: they are decided all the same.
class LongPathTwinsTest : public FoldedNamesTest, public ::testing::WithParamInterface<TLongTwinsCase>
{
};

TEST_P(LongPathTwinsTest, FailWhereTheFileSystemTakesThemForOneAndInstallExactWhereNot)
{
    const int fullLength = 4090;
    const QString folder = deepFolder(installed(), "Data/README.txt", fullLength);
    const QString lowerPath = folder + "/Data/Readme.txt";
    const QString upperPath = folder + "/Data/README.txt";
    ASSERT_EQ((installed() + "/" + upperPath).toUtf8().size(), fullLength);
    const QByteArray lower(40 * 1024, 'l');
    const QByteArray upper(50 * 1024, 'U');
    publish({{lowerPath, lower}, {upperPath, upper}});
    if (GetParam().onExFat) {
        const QString unavailable = mountTheDataFolder();
        if (!unavailable.isEmpty())
            GTEST_SKIP() << unavailable.toStdString();
        // A failed run keeps the window open with the disk box.
        EXPECT_EQ(bundle.runUntil({"--first-launch"}, [&] { return bundle.readLog().contains("onInstalledPackagesReady"); },
                      client.environment()),
            std::nullopt);
        const QString log = bundle.readLog();
        EXPECT_TRUE(log.contains("takes " + upperPath + " and " + lowerPath + " for one file")) << log.toStdString();
        EXPECT_TRUE(log.contains("message box: Installation failed")) << log.toStdString();
        EXPECT_FALSE(QFileInfo::exists(installed() + "/package.json"));
        EXPECT_FALSE(client.started());
    } else {
        expectOneCompleteStart();
        EXPECT_TRUE(readFile(installed() + "/" + lowerPath) == lower) << bundle.readLog().toStdString();
        EXPECT_TRUE(readFile(installed() + "/" + upperPath) == upper);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, LongPathTwinsTest,
    ::testing::ValuesIn(std::vector<TLongTwinsCase> {
        {"ExFat", true},
        {"OwnFileSystem", false},
    }),
    [](const ::testing::TestParamInfo<TLongTwinsCase>& info) { return info.param.name; });

// A launcher package whose next version fixes the case of a file's name, on a bundle
// that a player put on an exFAT partition.
struct TBytesCase
{
    std::string name;
    QByteArray newBytes;
};

void PrintTo(const TBytesCase& bytesCase, std::ostream* stream)
{
    *stream << bytesCase.name;
}

class CaseOnlyRenameSelfUpdateTest : public SelfUpdateTest, public ::testing::WithParamInterface<TBytesCase>
{
};

TEST_P(CaseOnlyRenameSelfUpdateTest, TheBundleUpdatesWithTheNewVersionsBytesAtItsPath)
{
    publishLauncher("0.0.8", {{EXECUTABLE, newBuild}, {"Share/README.txt", GetParam().newBytes}});
    std::unique_ptr<TGamesPartition> partition;
    const QString unavailable = putTheBundleOnAGamesPartition(partition, 64);
    if (!unavailable.isEmpty())
        GTEST_SKIP() << unavailable.toStdString();
    installLauncher("0.0.7", {{EXECUTABLE, oldBuild}, {"share/readme.txt", README}});
    serveConfiguration(THttpAnswer::ok(launcherConfiguration()));

    EXPECT_EQ(runToTheEnd(), 0);
    expectClientStartedAndLaunchersGone();
    const QString log = bundle.readLog();
    EXPECT_TRUE(log.contains("Info: Version:  0.0.8  Thread:")) << log.toStdString();
    EXPECT_TRUE(bundleExecutable() == newBuild);
    EXPECT_TRUE(readFile(bundleDirectory() + "/Share/README.txt") == GetParam().newBytes);
    EXPECT_EQ(QDir(bundleDirectory() + "/Share").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).size(), 1);
    EXPECT_TRUE(readFile(bundleDirectory() + "/package.json") == launcherPackage.packageJson);
    expectNoUpdateLeftovers();
}

INSTANTIATE_TEST_SUITE_P(Cases, CaseOnlyRenameSelfUpdateTest,
    ::testing::ValuesIn(std::vector<TBytesCase> {{"SameBytes", README}, {"OtherBytes", OTHER_README}}),
    [](const ::testing::TestParamInfo<TBytesCase>& info) { return info.param.name; });

}
