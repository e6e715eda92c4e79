#include "engine/configuration/launcherfilesystemhelper.h"
#include "engine/selfupdate/failedlauncherversion.h"
#include "support/testfiles.h"
#include "support/testhome.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>

#include <unistd.h>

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

// A record cut by a kill left its new file beside the record's name: the next record
// takes it, but not a file that the launcher package lists under such a name.
TEST(TFailedLauncherVersion, ARecordRemovesWhatACutRecordLeftButNotAListedFile)
{
    const QString bundle = TTestHome::makeDirectory("failed-version-bundle");
    const QString leftover = bundle + "/.selfupdate-failed.9a0c1d2e4b5a6";
    const QString listed = bundle + "/.selfupdate-failed.5d41402abc4b2a76";
    writeFile(leftover, "{\"version\": \"0.0");
    writeFile(listed, "a file of the launcher package");
    const TFailedLauncherVersion failed(
        std::make_shared<TLauncherFilesystemHelper>(bundle), QDir(bundle), [&](const QString& path) { return path == listed; });

    failed.record("0.0.8", "the new launcher failed its check: it ended with exit code 1");

    EXPECT_FALSE(QFileInfo::exists(leftover));
    EXPECT_EQ(readFile(listed), "a file of the launcher package");
    EXPECT_FALSE(failed.passOver("0.0.8").isEmpty());
}

// In a bundle shared by a group, every member can put a link at the record's name, also
// between a look at the name and a write to it: the record replaces whatever stands
// there and never writes through it, and a link there is no record.
TEST(TFailedLauncherVersion, ALinkAtTheRecordsNameIsNeitherWrittenNorReadThrough)
{
    const QString bundle = TTestHome::makeDirectory("failed-version-bundle");
    const QString name = bundle + "/.selfupdate-failed";
    const QString victim = TTestHome::root() + "/victim.json";
    writeFile(victim, "precious\n");
    const TFailedLauncherVersion failed(std::make_shared<TLauncherFilesystemHelper>(bundle), QDir(bundle));

    std::atomic<bool> planting {true};
    std::thread planter([&] {
        const QByteArray link = QFile::encodeName(bundle + "/planted");
        while (planting) {
            ::symlink(QFile::encodeName(victim).constData(), link.constData());
            ::rename(link.constData(), QFile::encodeName(name).constData());
        }
    });
    for (int round = 0; round < 500; ++round)
        failed.record("0.0.8", "round " + QString::number(round));
    planting = false;
    planter.join();
    EXPECT_EQ(readFile(victim), "precious\n");

    failed.record("0.0.8", "the last");
    EXPECT_FALSE(QFileInfo(name).isSymLink());
    EXPECT_TRUE(failed.passOver("0.0.8").endsWith(": the last"));
    // Only the record and the victim: no new file stays behind.
    EXPECT_EQ(QDir(bundle).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList {".selfupdate-failed"});

    const QString elsewhere = TTestHome::root() + "/record-elsewhere";
    QFile::rename(name, elsewhere);
    QFile::link(elsewhere, name);
    EXPECT_TRUE(failed.passOver("0.0.8").isEmpty());
}

}
