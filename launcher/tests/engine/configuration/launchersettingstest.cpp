/*
 * Tests how the launcher chooses and reads its settings. A launchersettings.ini beside the
 * executable replaces the built-in resource copy entirely, and every key the chosen file lacks
 * takes a fixed default, not the built-in copy's value. Helpers write ini text into a named test
 * directory, read settings through TLauncherFilesystemHelper as the launcher does, and flatten all
 * getters into one QVariantMap so a whole configuration is checked in one call. The value tests
 * construct TLauncherSettings from a file path directly, which leaves out the choice of file.
 */
#include "engine/configuration/launcherfilesystemhelper.h"
#include "engine/configuration/launchersettings.h"

#include "support/testhome.h"

#include <QDir>
#include <QFile>
#include <QVariant>

#include <gtest/gtest.h>

#include <ostream>

#include <functional>
#include <memory>
#include <vector>

using korva::launcher::TLauncherFilesystemHelper;
using korva::launcher::TLauncherSettings;
using korva::testing::TTestHome;

namespace {

// A directory standing for the executable's directory, with the given settings file
// text beside the executable.
QString applicationDirectoryWithSettings(const QString& name, const QByteArray& iniText)
{
    const QString directory = TTestHome::makeDirectory("settings-" + name);
    QFile file(directory + "/launchersettings.ini");
    // A failed open or short write is only a non-fatal failure; the directory is still returned
    // and the test goes on.
    if (!file.open(QIODevice::WriteOnly) || file.write(iniText) != iniText.size())
        ADD_FAILURE() << "cannot write " << file.fileName().toStdString();
    return directory;
}

std::shared_ptr<TLauncherSettings> settingsFor(const QString& applicationDirectory)
{
    return TLauncherFilesystemHelper(applicationDirectory).launcherSettings();
}

// Every key as the getters report it, so that whole configurations compare at once.
QVariantMap valuesOf(const TLauncherSettings& settings)
{
    // Each timeout is cast to qlonglong so its variant holds the same type as the qlonglong values
    // written into absentValues and the test cases.
    return {
        { "configurationUrl", settings.configurationUrl() },
        { "cdnDiagnosticsTraceUrl", settings.cdnDiagnosticsTraceUrl() },
        { "appendNocacheToJsonFiles", settings.appendNocacheToJsonFiles() },
        { "packageSubdirectoryName", settings.packageSubdirectoryName() },
        { "packageFileName", settings.packageFileName() },
        { "installedPackageMarker", settings.installedPackageMarker() },
        { "partiallyInstalledPackageMarker", settings.partiallyInstalledPackageMarker() },
        { "assetFileName", settings.assetFileName() },
        { "waitNotificationTimeout", qlonglong(settings.waitNotificationTimeout()) },
        { "downloadErrorTimeout", qlonglong(settings.downloadErrorTimeout()) },
        { "clientStartTimeout", qlonglong(settings.clientStartTimeout()) },
        { "fastScan", settings.fastScan() },
        { "skipVerification", settings.skipVerification() },
        { "chunkVerification", settings.chunkVerification() },
        { "maxCachedChunks", settings.maxCachedChunks() },
        { "maxConcurrentDownloads", settings.maxConcurrentDownloads() },
    };
}

// What a settings file without any of the keys gives. The marker names keep their
// built-in names: an empty name would make the marker path the package directory.
QVariantMap absentValues()
{
    // Besides the marker names, absent keys give empty URLs and an empty package subdirectory,
    // zero for the three timeouts, fastScan and skipVerification on, chunkVerification and
    // appendNocacheToJsonFiles off, 100 cached chunks and 10 concurrent downloads.
    return {
        { "configurationUrl", QUrl() },
        { "cdnDiagnosticsTraceUrl", QUrl() },
        { "appendNocacheToJsonFiles", false },
        { "packageSubdirectoryName", QString() },
        { "packageFileName", "package.json" },
        { "installedPackageMarker", "package.json" },
        { "partiallyInstalledPackageMarker", "partial-package.json" },
        { "assetFileName", "assets.json" },
        { "waitNotificationTimeout", qlonglong(0) },
        { "downloadErrorTimeout", qlonglong(0) },
        { "clientStartTimeout", qlonglong(0) },
        { "fastScan", true },
        { "skipVerification", true },
        { "chunkVerification", false },
        { "maxCachedChunks", 100 },
        { "maxConcurrentDownloads", 10 },
    };
}

// Only keys present in expected are compared, so a caller removes a key to check it another way;
// the message names the key and the value actually read.
void expectValues(const TLauncherSettings& settings, const QVariantMap& expected)
{
    const QVariantMap actual = valuesOf(settings);
    for (auto it = expected.begin(); it != expected.end(); ++it)
        EXPECT_EQ(actual.value(it.key()), it.value()) << it.key().toStdString() << " = " << actual.value(it.key()).toString().toStdString();
}

// With no file beside the executable the built-in copy applies. It differs from the absent values
// in the package subdirectory and the three timeouts, and its URL is checked by parts below.
TEST(LauncherSettingsChoice, BuiltInCopyAppliesWithoutAFileBesideTheExecutable)
{
    const std::shared_ptr<TLauncherSettings> settings = settingsFor(TTestHome::makeDirectory("settings-none"));
    ASSERT_TRUE(settings);

    QVariantMap expected = absentValues();
    expected["packageSubdirectoryName"] = "packages";
    expected["waitNotificationTimeout"] = qlonglong(500);
    expected["downloadErrorTimeout"] = qlonglong(10000);
    expected["clientStartTimeout"] = qlonglong(30000);
    expected.remove("configurationUrl");
    expectValues(*settings, expected);

    EXPECT_TRUE(settings->configurationUrl().isValid());
    EXPECT_EQ(settings->configurationUrl().scheme(), "https");
    EXPECT_EQ(settings->configurationUrl().path(), "/launcher/xanmetadata.json");
}

// Only fastScan is set, yet every other key takes its absent value, such as clientStartTimeout 0
// rather than the built-in 30000, so file and built-in copy are not merged.
TEST(LauncherSettingsChoice, FileBesideTheExecutableReplacesTheBuiltInCopyWhole)
{
    const std::shared_ptr<TLauncherSettings> settings =
        settingsFor(applicationDirectoryWithSettings("options-only", "[OPTIONS]\nfastScan=false\n"));
    QVariantMap expected = absentValues();
    expected["fastScan"] = false;
    expectValues(*settings, expected);
}

// A directory of that name still counts as the file beside the executable, so the built-in copy is
// skipped, and with nothing readable every key takes its absent value.
TEST(LauncherSettingsChoice, DirectoryOfTheSettingsNameIsChosenAndGivesAbsentValues)
{
    const QString directory = TTestHome::makeDirectory("settings-directory");
    QDir(directory).mkdir("launchersettings.ini");
    expectValues(*settingsFor(directory), absentValues());
}

// The helper is handed Contents/MacOS, where a bundle's executable lives; of the two files, the
// one there with timeout 2 wins over the one at the bundle root with timeout 1.
TEST(LauncherSettingsChoice, FileIsLookedForNextToTheExecutableInsideABundle)
{
    const QString bundle = TTestHome::makeDirectory("settings-bundle") + "/Game.app";
    QDir().mkpath(bundle + "/Contents/MacOS");
    QFile besideBundle(bundle + "/launchersettings.ini");
    ASSERT_TRUE(besideBundle.open(QIODevice::WriteOnly));
    besideBundle.write("[TIMING]\nclientStartTimeout=1\n");
    besideBundle.close();
    QFile besideExecutable(bundle + "/Contents/MacOS/launchersettings.ini");
    ASSERT_TRUE(besideExecutable.open(QIODevice::WriteOnly));
    besideExecutable.write("[TIMING]\nclientStartTimeout=2\n");
    besideExecutable.close();

    EXPECT_EQ(settingsFor(bundle + "/Contents/MacOS")->clientStartTimeout(), 2);
}

// Numbers that do not parse, such as abc or an empty value, read as 0, while a negative timeout
// and the largest signed 32-bit value, 2147483647, come through unchanged.
TEST(LauncherSettingsValues, ValuesConvertAsTheirKindsAndAbsentDefaultsApplyOnlyToMissingKeys)
{
    struct TCase
    {
        QByteArray iniText;
        const char* getter;
        QVariant expected;
    };
    // fastScan=0 is false but fastScan=no is true; appendNocacheToPackageUrls takes FALSE, 0 and
    // empty as false, and yes and True as true. Some file keys differ from the getters: that key
    // feeds appendNocacheToJsonFiles, and packages under DIRECTORIES feeds
    // packageSubdirectoryName.
    const std::vector<TCase> cases {
        { "[OPTIONS]\nmaxConcurrentDownloads=abc\n", "maxConcurrentDownloads", 0 },
        { "[OPTIONS]\nmaxConcurrentDownloads=4\n", "maxConcurrentDownloads", 4 },
        { "[OPTIONS]\nmaxCachedChunks=\n", "maxCachedChunks", 0 },
        { "[OPTIONS]\nmaxCachedChunks=250\n", "maxCachedChunks", 250 },
        { "[OPTIONS]\nskipVerification=false\n", "skipVerification", false },
        { "[OPTIONS]\nfastScan=0\n", "fastScan", false },
        { "[OPTIONS]\nfastScan=no\n", "fastScan", true },
        { "[URLS]\nappendNocacheToPackageUrls=FALSE\n", "appendNocacheToJsonFiles", false },
        { "[URLS]\nappendNocacheToPackageUrls=0\n", "appendNocacheToJsonFiles", false },
        { "[URLS]\nappendNocacheToPackageUrls=\n", "appendNocacheToJsonFiles", false },
        { "[URLS]\nappendNocacheToPackageUrls=yes\n", "appendNocacheToJsonFiles", true },
        { "[URLS]\nappendNocacheToPackageUrls=True\n", "appendNocacheToJsonFiles", true },
        { "[DEBUG]\nchunkVerification=true\n", "chunkVerification", true },
        { "[TIMING]\nwaitNotificationTimeout=abc\n", "waitNotificationTimeout", qlonglong(0) },
        { "[TIMING]\ndownloadErrorTimeout=2147483647\n", "downloadErrorTimeout", qlonglong(2147483647) },
        { "[TIMING]\nclientStartTimeout=-5\n", "clientStartTimeout", qlonglong(-5) },
        { "[DIRECTORIES]\npackages=games/installed\n", "packageSubdirectoryName", "games/installed" },
        { "[URLS]\nlauncherConfiguration=http://127.0.0.1:8080/launcher/xanmetadata.json\n", "configurationUrl",
            QUrl("http://127.0.0.1:8080/launcher/xanmetadata.json") },
        { "[URLS]\ncdnDiagnosticsTrace=https://cdn.example/trace\n", "cdnDiagnosticsTraceUrl", QUrl("https://cdn.example/trace") },
        // A key outside its group is not the key.
        { "[OPTIONS]\nmaxCachedChunks=7\n[DEBUG]\nmaxConcurrentDownloads=3\n", "maxConcurrentDownloads", 10 },
    };
    // The running index gives each case its own directory, settings-0, settings-1 and so on, so no
    // case reads another's file.
    int index = 0;
    for (const TCase& c : cases) {
        const QString directory = applicationDirectoryWithSettings(QString::number(index++), c.iniText);
        const TLauncherSettings settings(directory + "/launchersettings.ini");
        // The getter string is looked up in valuesOf, so it has to match one of its keys exactly;
        // an unknown name yields an invalid variant and the case fails.
        EXPECT_EQ(valuesOf(settings).value(c.getter), c.expected) << c.iniText.toStdString();
    }
}

// Plain names, even with a leading dot or an inner space, are taken as given. Empty values, . and
// .., names with a slash or backslash, and absolute paths fall back to the built-in name, each key
// on its own.
TEST(LauncherSettingsValues, MarkerNamesThatAreNotPlainFileNamesTakeTheBuiltInNames)
{
    struct TCase
    {
        QByteArray files; // the body of the FILES group
        QString packageFile;
        QString partialPackageFile;
        QString assetFile;
    };
    const std::vector<TCase> cases {
        { "packageFile=installed.json\npartialPackageFile=partial.json\nassetFile=content.json\n", "installed.json", "partial.json", "content.json" },
        { "", "package.json", "partial-package.json", "assets.json" },
        { "packageFile=\npartialPackageFile=\nassetFile=\n", "package.json", "partial-package.json", "assets.json" },
        { "packageFile=.\npartialPackageFile=..\nassetFile=sub/assets.json\n", "package.json", "partial-package.json", "assets.json" },
        { "packageFile=../package.json\npartialPackageFile=/tmp/partial.json\nassetFile=a\\\\b.json\n", "package.json", "partial-package.json", "assets.json" },
        { "packageFile=.hidden.json\nassetFile=assets json\n", ".hidden.json", "partial-package.json", "assets json" },
    };
    int index = 0;
    for (const TCase& c : cases) {
        // The files- prefix keeps these directories apart from the numbered ones of the value
        // test, which share the settings- prefix.
        const QString directory = applicationDirectoryWithSettings("files-" + QString::number(index++), "[FILES]\n" + c.files);
        const std::shared_ptr<TLauncherSettings> settings = settingsFor(directory);
        SCOPED_TRACE(c.files.toStdString());
        EXPECT_EQ(settings->packageFileName(), c.packageFile);
        EXPECT_EQ(settings->installedPackageMarker(), settings->packageFileName());
        EXPECT_EQ(settings->partiallyInstalledPackageMarker(), c.partialPackageFile);
        EXPECT_EQ(settings->assetFileName(), c.assetFile);
    }
}

}
