/*
 * Checks when a package download's data attaches the configuration parsed from its package JSON to
 * its build. It attaches only when no listed file has a local path equal to a marker name. The
 * case table takes marker names from the settings file and from the built-in defaults.
 */
#include "engine/configuration/launchersettings.h"
#include "engine/configuration/packageconfigurationreader.h"
#include "engine/configuration/packagedownloaddata.h"
#include "engine/package/packagebuild.h"
#include "support/testhome.h"

#include <QJsonObject>

#include "support/testfiles.h"

#include <gtest/gtest.h>

#include <memory>

using namespace korva::launcher;
using namespace korva::testing;

namespace {

// The configuration of a build is refused for a file at a marker's name: the
// launcher's own marker names when the data carries the settings, else the built-in ones.
TEST(TPackageDownloadData, AttachesTheConfigurationUnlessAFileTakesAMarkersName)
{
    const QString directory = TTestHome::makeDirectory("download-data");
    // These settings rename the full and partial markers. With them installed.json is refused and
    // package.json is an ordinary file name.
    writeFile(directory + "/launchersettings.ini", "[FILES]\npackageFile=installed.json\npartialPackageFile=started.json\n");
    const auto settings = std::make_shared<const TLauncherSettings>(directory + "/launchersettings.ini");
    const QUrl packageUrl("https://cdn.example/game/package.json");

    struct Case {
        const char* file;
        bool withSettings;
        bool attached;
    };
    // Without settings, package.json and FORCE_PATCH are refused while installed.json passes.
    const std::vector<Case> cases {
        {"installed.json", true, false},
        {"package.json", true, true},
        {"package.json", false, false},
        {"installed.json", false, true},
        {"FORCE_PATCH", false, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(std::string(test.file) + (test.withSettings ? " with settings" : " without settings"));
        // A fresh build per case, so a configuration attached in an earlier case cannot show up in
        // a later check.
        TPackageBuild build(QJsonObject {{"os", "linux"}, {"architecture", "x86_64"}, {"url", packageUrl.toString()}}, QUrl());
        TPackageDownloadData data(&build, TPackageUrls(packageUrl, QUrl()), test.withSettings ? settings : nullptr);
        data.setJsonDataForUrl(packageUrl, QByteArray(R"({"version":"1","files":[{"localfile":")") + test.file + R"("}]})");

        // The return value and the build's stored configuration must agree: both set or both
        // absent.
        EXPECT_EQ(data.constructPackageConfigurationReader(), test.attached);
        EXPECT_EQ(build.packageConfiguration() != nullptr, test.attached);
    }
}

}
