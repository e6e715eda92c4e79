/*
 * Tests how TLauncherConfigurationReader handles input. Text that is not JSON raises
 * TLauncherConfigurationException with a message. Members of the wrong type fall back to defaults.
 * A package directory name that is not a plain name fails initialization and leaves every parsed
 * value empty. Packages are filtered by this machine's OS and architecture once package
 * configurations are attached. Those configurations come from the configuration helper below,
 * which always reads settings from the same resource.
 */
#include "engine/configuration/launcherconfigurationreader.h"
#include "engine/configuration/launchersettings.h"
#include "engine/package/package.h"
#include "engine/configuration/packageconfigurationreader.h"

#include <gtest/gtest.h>

using namespace korva::launcher;

namespace {

const QUrl BASE("https://www.example/launcher/");

// The package reader gets empty extra data and empty URLs, so only the JSON shapes it; the static
// settings are loaded once and shared by every call.
std::unique_ptr<TPackageConfigurationReader> configuration(const QByteArray& packageJson)
{
    static const TLauncherSettings settings(QStringLiteral(":/settings/launchersettings.ini"));
    return std::make_unique<TPackageConfigurationReader>(packageJson, QByteArray(), QUrl(), QUrl(), settings);
}

TEST(TLauncherConfigurationReader, DocumentsThatAreNotJsonRaise)
{
    // The inputs are empty text, a truncated object, a bare word and two objects in a row; the
    // streamed input names whichever case did not raise.
    for (const QByteArray& json : {QByteArray(), QByteArray("{\"packages\":["), QByteArray("launcher"), QByteArray("{} {}")}) {
        EXPECT_THROW(TLauncherConfigurationReader(json, BASE), TLauncherConfigurationException) << json.toStdString();
    }
    // FAIL() is reached only if the constructor returns; the catch branch requires a non-empty
    // message.
    try {
        TLauncherConfigurationReader(QByteArray("{"), BASE);
        FAIL();
    } catch (const TLauncherConfigurationException& exception) {
        EXPECT_STRNE(exception.what(), "");
    }
}

TEST(TLauncherConfigurationReader, ReadsTheDocumentLeniently)
{
    // The document mixes a valid launcher and package, the non-object 42, a package without
    // builds, a string where a boolean belongs and an unknown key, and must still read
    // successfully.
    const QByteArray json = R"({ "launcher": {"name":"Launcher","builds":[{"os":"linux","architecture":"x86_64","url":"l/package.json"}]},
        "packages": [ {"name":"Quillon","directoryname":"Quillon","builds":[{"os":"linux","architecture":"x86_64","url":"q/package.json"}]},
                      42,
                      {"name":"Preview"} ],
        "hardwaresurvey": "https://survey.example/post", "hints": "hints/news.json", "funnel": "https://funnel.example/e",
        "preventdefaultautostart": true, "showpackagenames": "true", "unknown": [1] })";
    const TLauncherConfigurationReader reader(json, BASE);

    EXPECT_TRUE(reader.initializedSuccessfully());
    EXPECT_EQ(reader.rawJsonData(), json);
    ASSERT_TRUE(reader.launcherPackage());
    EXPECT_TRUE(reader.launcherPackage()->isLauncherPackage());
    EXPECT_EQ(reader.launcherPackage()->packageName(), "Launcher");
    EXPECT_EQ(reader.launcherPackage()->builds()[0]->packageUrl(), QUrl("https://www.example/launcher/l/package.json"));

    // The 42 entry still yields a package, so there are three; identifiers follow array positions
    // 0, 1 and 2.
    ASSERT_EQ(reader.packages().size(), 3u);
    EXPECT_EQ(reader.packages()[0]->packageIdentifier(), 0);
    EXPECT_EQ(reader.packages()[0]->directoryName(), "Quillon.app");
    EXPECT_EQ(reader.packages()[0]->builds()[0]->packageUrl(), QUrl("https://www.example/launcher/q/package.json"));
    EXPECT_EQ(reader.packages()[1]->packageIdentifier(), 1);
    EXPECT_EQ(reader.packages()[1]->packageName(), "");
    // The entry with no name still gets ".app" appended, giving ".app".
    EXPECT_EQ(reader.packages()[1]->directoryName(), ".app");
    EXPECT_TRUE(reader.packages()[1]->builds().empty());
    EXPECT_EQ(reader.packages()[2]->packageIdentifier(), 2);

    EXPECT_EQ(reader.hardwareSurveyUrl(), QUrl("https://survey.example/post"));
    // Hints keep their relative form and are not resolved against BASE, unlike build URLs.
    EXPECT_EQ(reader.hintsUrl(), QUrl("hints/news.json"));
    EXPECT_TRUE(reader.hintsUrl().isRelative());
    EXPECT_EQ(reader.funnelUrl(), QUrl("https://funnel.example/e"));
    EXPECT_TRUE(reader.preventDefaultAutostart());
    // "showpackagenames" given as the string "true" reads as false; only a JSON boolean turns it
    // on.
    EXPECT_FALSE(reader.showPackageNames());
}

TEST(TLauncherConfigurationReader, DocumentsWithoutContentGiveDefaults)
{
    // A top-level array, an empty object, and an object whose every member has the wrong type all
    // initialize successfully with defaults.
    for (const QByteArray& json : {QByteArray("[]"), QByteArray("{}"),
             QByteArray(R"({"launcher":"yes","packages":{},"hints":5,"preventdefaultautostart":"true","showpackagenames":1})")}) {
        const TLauncherConfigurationReader reader(json, BASE);
        EXPECT_TRUE(reader.initializedSuccessfully()) << json.toStdString();
        EXPECT_FALSE(reader.launcherPackage()) << json.toStdString();
        EXPECT_TRUE(reader.packages().empty()) << json.toStdString();
        EXPECT_TRUE(reader.hintsUrl().isEmpty()) << json.toStdString();
        EXPECT_TRUE(reader.hardwareSurveyUrl().isEmpty()) << json.toStdString();
        EXPECT_TRUE(reader.funnelUrl().isEmpty()) << json.toStdString();
        EXPECT_FALSE(reader.preventDefaultAutostart()) << json.toStdString();
        EXPECT_FALSE(reader.showPackageNames()) << json.toStdString();
    }
}

// A package directory is created and removed as a whole below the packages directory.
TEST(TLauncherConfigurationReader, PackageDirectoryNamesMustBePlainNames)
{
    struct Case {
        const char* directory;
        bool initialized;
    };
    const std::vector<Case> cases {
        {"../../.ssh/x", false},
        {"/tmp/game", false},
        {"a/b", false},
        {"..\\\\x", false},
        {"a\\u0000b", false},
        {"..", true},
        {"Quillon Online", true},
        {"", true},
    };
    for (const Case& c : cases) {
        // The bad name sits on the second package, after a valid package, a launcher and hints, so
        // failure must drop everything read so far.
        const QByteArray json = QByteArray(R"({"launcher":{"name":"L"},"hints":"https://h.example/h.json","packages":[{"name":"ok"},)")
            + R"({"name":"x","directoryname":")" + c.directory + R"("}]})";
        const TLauncherConfigurationReader reader(json, BASE);
        EXPECT_EQ(reader.initializedSuccessfully(), c.initialized) << c.directory;
        // The raw JSON is kept even when initialization fails.
        EXPECT_EQ(reader.rawJsonData(), json);
        if (!c.initialized) {
            EXPECT_TRUE(reader.packages().empty()) << c.directory;
            EXPECT_FALSE(reader.launcherPackage()) << c.directory;
            EXPECT_TRUE(reader.hintsUrl().isEmpty()) << c.directory;
        }
    }
}

#if defined(__linux__) && defined(__x86_64__)
// Every build in this test declares linux/x86_64, so the test only compiles on such a machine.
TEST(TLauncherConfigurationReader, FiltersPackagesWithAUsableConfigurationForThisMachine)
{
    const TLauncherConfigurationReader reader(R"({"packages":[
        {"name":"a","builds":[{"os":"linux","architecture":"x86_64"}]},
        {"name":"b","builds":[{"os":"macos","architecture":"x86_64"}]},
        {"name":"c","builds":[{"os":"linux","architecture":"x86_64"}]},
        {"name":"d","builds":[{"os":"linux","architecture":"x86_64"}]}]})",
        BASE);
    // Before any package configuration is attached, no package counts as usable.
    EXPECT_TRUE(reader.packagesFilteredByLocalArchitectureAndOS().empty());

    const auto& packages = reader.packages();
    // b targets macos and c's executable is "../g"; only a and d are expected to stay usable.
    packages[0]->builds()[0]->setPackageConfiguration(configuration(R"({"version":"2","executable":"g"})"));
    packages[1]->builds()[0]->setPackageConfiguration(configuration(R"({"version":"2","executable":"g"})"));
    packages[2]->builds()[0]->setPackageConfiguration(configuration(R"({"version":"2","executable":"../g"})"));
    packages[3]->builds()[0]->setPackageConfiguration(configuration(R"({"version":"3","executable":"g"})"));

    const auto filtered = reader.packagesFilteredByLocalArchitectureAndOS();
    ASSERT_EQ(filtered.size(), 2u);
    EXPECT_EQ(filtered[0], packages[0]);
    EXPECT_EQ(filtered[1], packages[3]);

    // With the second argument "?", version "3" selects d and version "2" selects a, the first
    // usable package with that version; with "1" as the second argument nothing matches.
    EXPECT_EQ(reader.packageMatchingLocalArchitectureOsAndVersion("3", "?"), packages[3]);
    EXPECT_EQ(reader.packageMatchingLocalArchitectureOsAndVersion("2", "?"), packages[0]);
    EXPECT_EQ(reader.packageMatchingLocalArchitectureOsAndVersion("2", "1"), nullptr);
}
#endif

}
