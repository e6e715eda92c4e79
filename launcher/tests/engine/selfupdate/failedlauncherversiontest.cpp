#include "engine/configuration/launcherfilesystemhelper.h"
#include "engine/selfupdate/failedlauncherversion.h"
#include "support/testfiles.h"
#include "support/testhome.h"

#include <QDateTime>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

using namespace korva::launcher;
using namespace korva::testing;

namespace {

TEST(TFailedLauncherVersion, AVersionIsPassedOverFor24HoursAndOnlyItself)
{
    const QDateTime now = QDateTime::fromString("2031-05-06T07:08:09.010Z", Qt::ISODateWithMs);
    const struct
    {
        const char* name;
        // Recorded that many seconds before now; nullopt for the file text below.
        std::optional<qint64> age;
        const char* fileText;
        const char* asked;
        bool passedOver;
    } cases[] {
        {"just now", 0, nullptr, "0.0.8", true},
        {"an hour ago", 3600, nullptr, "0.0.8", true},
        {"a second short of a day", 24 * 3600 - 1, nullptr, "0.0.8", true},
        {"a day ago", 24 * 3600, nullptr, "0.0.8", false},
        {"another version", 3600, nullptr, "0.0.9", false},
        {"a time ahead of the clock", -3600, nullptr, "0.0.8", false},
        {"no record", std::nullopt, nullptr, "0.0.8", false},
        {"not a record", std::nullopt, "0.0.8", "0.0.8", false},
        {"no time", std::nullopt, R"({"version": "0.0.8", "reason": "r"})", "0.0.8", false},
        {"a version that is no text", std::nullopt, R"({"version": 8, "time": "2031-05-06T07:00:00Z"})", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString bundle = TTestHome::makeDirectory("failed-version-bundle");
        const TFailedLauncherVersion failed(std::make_shared<TLauncherFilesystemHelper>(bundle), QDir(bundle));
        if (c.age)
            failed.record("0.0.8", "the new launcher failed its check: it ended with exit code 1", now.addSecs(-*c.age));
        else if (c.fileText)
            writeFile(bundle + "/.selfupdate-failed", c.fileText);
        const QString passOver = failed.passOver(c.asked, now);
        EXPECT_EQ(!passOver.isEmpty(), c.passedOver) << passOver.toStdString();
        if (c.passedOver) {
            EXPECT_EQ(passOver.toStdString(), "it failed here at " + now.addSecs(-*c.age).toString(Qt::ISODate).toStdString()
                    + ": the new launcher failed its check: it ended with exit code 1");
        }
    }
}

TEST(TFailedLauncherVersion, ALaterRecordReplacesTheEarlierOne)
{
    const QString bundle = TTestHome::makeDirectory("failed-version-bundle");
    const TFailedLauncherVersion failed(std::make_shared<TLauncherFilesystemHelper>(bundle), QDir(bundle));
    failed.record("0.0.8", "first");
    failed.record("0.0.9", "second");
    EXPECT_TRUE(failed.passOver("0.0.8").isEmpty());
    EXPECT_TRUE(failed.passOver("0.0.9").endsWith(": second"));
}

}
