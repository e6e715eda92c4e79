/*
 * Tests TPackage and TPackageBuild built from JSON objects against a base address. It covers
 * lenient reading of names, builds and codes, which build matches this machine, which
 * configuration the package offers, status signals, and equality. Build configurations come from
 * TPackageConfigurationReader, all of them over one settings object loaded from a resource. The
 * tests that depend on matching the local machine are compiled only for Linux on x86-64.
 */
#include "engine/configuration/launchersettings.h"
#include "engine/package/package.h"
#include "engine/package/packagebuild.h"
#include "engine/configuration/packageconfigurationreader.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace korva::launcher;

namespace {

const QUrl BASE("https://cdn.example/launcher/?k=1");

QJsonObject object(const QByteArray& json)
{
    return QJsonDocument::fromJson(json).object();
}

std::unique_ptr<TPackageConfigurationReader> configuration(const QByteArray& packageJson)
{
    // Static, so the settings live for the whole test run and every reader gets the same object.
    static const TLauncherSettings settings(QStringLiteral(":/settings/launchersettings.ini"));
    // Only the package document is given; the other inputs stay empty.
    return std::make_unique<TPackageConfigurationReader>(packageJson, QByteArray(), QUrl(), QUrl(), settings);
}

// A minimal document, with a version text and an executable, that the tests expect to initialise.
const QByteArray VALID_CONFIGURATION = R"({"version":"1","executable":"game"})";

TEST(TPackage, ReadsPackageObjectsLeniently)
{
    struct Case {
        QByteArray json;
        const char* name;
        const char* directory;
        const char* logo;
        bool automatic;
        size_t builds;
    };
    const std::vector<Case> cases {
        {"{}", "", ".app", "", false, 0},
        {R"({"name":"Quillon","directoryname":"Quillon","logolinktarget":"news/logo","installautomatically":true,
            "builds":[{},"x"]})",
            "Quillon", "Quillon.app", "news/logo", true, 2},
        {R"({"name":5,"directoryname":["a"],"installautomatically":"true","builds":{"os":"linux"}})", "", ".app", "", false, 0},
    };
    for (const Case& c : cases) {
        const TPackage package(3, object(c.json), BASE);
        EXPECT_EQ(package.packageIdentifier(), 3);
        EXPECT_EQ(package.packageName(), c.name) << c.json.toStdString();
        EXPECT_EQ(package.directoryName(), c.directory) << c.json.toStdString();
        EXPECT_EQ(package.logoLinkTarget().toString(), c.logo) << c.json.toStdString();
        EXPECT_EQ(package.isInstallAutomatically(), c.automatic) << c.json.toStdString();
        EXPECT_EQ(package.builds().size(), c.builds) << c.json.toStdString();
        EXPECT_FALSE(package.isLauncherPackage());
        EXPECT_FALSE(package.isDefaultPackage());
        EXPECT_FALSE(package.isPatchedDuringThisLauncherExecution());
        EXPECT_EQ(package.localPackageStatus(), EPackageStatus::Unknown);
    }
    EXPECT_TRUE(TPackage(TPackage::LAUNCHER_PACKAGE_IDENTIFIER, {}, BASE).isLauncherPackage());
    // The launcher identifier is the largest signed 32-bit int.
    EXPECT_EQ(TPackage::LAUNCHER_PACKAGE_IDENTIFIER, 2147483647);
}

TEST(TPackageBuild, ReadsCodesAndAddresses)
{
    struct Case {
        QByteArray json;
        EOperatingSystem os;
        EBuildArchitecture architecture;
        const char* packageUrl;
        const char* assetsUrl;
        bool matchesHere;
    };
    const std::vector<Case> cases {
        {R"({"os":"linux","architecture":"x86_64","url":"q/package.json","assetsurl":"q/assets.json"})", EOperatingSystem::Linux,
            EBuildArchitecture::X86_64, "https://cdn.example/launcher/q/package.json", "https://cdn.example/launcher/q/assets.json", true},
        {R"({"os":"LiNuX","architecture":"X86_64"})", EOperatingSystem::Linux, EBuildArchitecture::X86_64,
            "https://cdn.example/launcher/", "", true},
        {R"({"os":"MACOS","architecture":"x86_64","assetsurl":""})", EOperatingSystem::MacOS, EBuildArchitecture::X86_64,
            "https://cdn.example/launcher/", "https://cdn.example/launcher/", false},
        {R"({"os":"osx","architecture":"i386","assetsurl":3})", EOperatingSystem::Unknown, EBuildArchitecture::I386,
            "https://cdn.example/launcher/", "https://cdn.example/launcher/", false},
        {R"({"os":"Windows","architecture":"amd64","url":"https://other.example/p.json"})", EOperatingSystem::Windows,
            EBuildArchitecture::Unknown, "https://other.example/p.json", "", false},
        {R"({"os":"linux","architecture":"i386"})", EOperatingSystem::Linux, EBuildArchitecture::I386,
            "https://cdn.example/launcher/", "", false},
    };
    for (const Case& c : cases) {
        const TPackageBuild build(object(c.json), BASE);
        EXPECT_EQ(build.operatingSystem(), c.os) << c.json.toStdString();
        EXPECT_EQ(build.architecture(), c.architecture) << c.json.toStdString();
        EXPECT_EQ(build.packageUrl().toString().toStdString(), c.packageUrl) << c.json.toStdString();
        EXPECT_EQ(build.assetsUrl().toString().toStdString(), c.assetsUrl) << c.json.toStdString();
#if defined(__linux__) && defined(__x86_64__)
        // The expected matches are written for Linux on x86-64, where only linux with x86_64
        // matches.
        EXPECT_EQ(build.matchesLocalArchitectureAndOS(), c.matchesHere) << c.json.toStdString();
#endif
        // A build read from JSON has no configuration until one is set.
        EXPECT_EQ(build.packageConfiguration(), nullptr);
    }
}

#if defined(__linux__) && defined(__x86_64__)
TEST(TPackage, TheFirstBuildForThisMachineCarriesTheConfiguration)
{
    const TPackage package(0, object(R"({"name":"Q","builds":[
        {"os":"windows","architecture":"x86_64","url":"win.json"},
        {"os":"linux","architecture":"x86_64","url":"first.json"},
        {"os":"linux","architecture":"x86_64","url":"second.json"}]})"),
        BASE);
    // The first matching build in array order is chosen: index 1, not the identical entry at index
    // 2.
    TPackageBuild* first = package.findBuildMatchingLocalArchitectureAndOS();
    ASSERT_EQ(first, package.builds()[1].get());
    EXPECT_EQ(package.matchingPackageConfiguration(), nullptr);

    // Only the second build has a configuration: the second is never consulted.
    package.builds()[2]->setPackageConfiguration(configuration(VALID_CONFIGURATION));
    EXPECT_EQ(package.matchingPackageConfiguration(), nullptr);
    package.builds()[0]->setPackageConfiguration(configuration(VALID_CONFIGURATION));
    EXPECT_EQ(package.matchingPackageConfiguration(), nullptr);

    first->setPackageConfiguration(configuration(VALID_CONFIGURATION));
    ASSERT_NE(package.matchingPackageConfiguration(), nullptr);
    EXPECT_EQ(package.matchingPackageConfiguration(), first->packageConfiguration());
    // The version comes from the configuration document given to the first matching build.
    EXPECT_EQ(package.matchingPackageConfiguration()->packageVersion(), "1");
}

// The build keeps what it was given, but a rejected or unparsable document is never
// offered as the package's configuration, so nothing installs or updates from it.
TEST(TPackage, AConfigurationThatDidNotInitialiseIsNotMatching)
{
    // One document that is not valid JSON, and one whose local path climbs out of the package
    // directory; both are expected to fail initialisation.
    for (const QByteArray& rejected : {QByteArray("{"), QByteArray(R"({"executable":"game","files":[{"localfile":"../x"}]})")}) {
        // A fresh package each round, so no build from an earlier round carries over.
        const TPackage package(0, object(R"({"builds":[{"os":"linux","architecture":"x86_64"}]})"), BASE);
        TPackageBuild* build = package.findBuildMatchingLocalArchitectureAndOS();
        ASSERT_NE(build, nullptr);
        build->setPackageConfiguration(configuration(rejected));
        ASSERT_NE(build->packageConfiguration(), nullptr);
        EXPECT_FALSE(build->packageConfiguration()->initializedSuccessfully());
        EXPECT_EQ(package.matchingPackageConfiguration(), nullptr) << rejected.toStdString();
    }
}
#endif

TEST(TPackage, StatusSignalsOnlyRealChanges)
{
    TPackage package(0, {}, BASE);
    QSignalSpy spy(&package, &TPackage::localPackageStatusChanged);
    struct Step {
        EPackageStatus status;
        int signalsSoFar;
    };
    // Setting Unknown on a new package, or repeating UpdateRequired, emits nothing; each real
    // change emits exactly once.
    const std::vector<Step> steps {
        {EPackageStatus::Unknown, 0},
        {EPackageStatus::UpdateRequired, 1},
        {EPackageStatus::UpdateRequired, 1},
        {EPackageStatus::UpToDate, 2},
        {EPackageStatus::NotInstalled, 3},
    };
    for (const Step& step : steps) {
        package.setLocalPackageStatus(step.status);
        EXPECT_EQ(package.localPackageStatus(), step.status);
        EXPECT_EQ(spy.count(), step.signalsSoFar);
    }
    package.setIsDefaultPackage(true);
    package.setIsPatchedDuringThisLauncherExecution(true);
    EXPECT_TRUE(package.isDefaultPackage());
    EXPECT_TRUE(package.isPatchedDuringThisLauncherExecution());
    // Setting the default and patched flags does not emit the status signal.
    EXPECT_EQ(spy.count(), 3);
}

TEST(TPackage, PackagesAreEqualByNameAlone)
{
    const TPackage a(0, object(R"({"name":"Quillon","directoryname":"A"})"), BASE);
    // Identifier, directory, flag and base all differ from a, yet the packages compare equal; c
    // shows that the name comparison is case-sensitive.
    const TPackage b(1, object(R"({"name":"Quillon","directoryname":"B","installautomatically":true})"), QUrl("http://x/"));
    const TPackage c(0, object(R"({"name":"quillon","directoryname":"A"})"), BASE);
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a != b);
    EXPECT_FALSE(a == c);
    EXPECT_TRUE(a != c);
}

}
