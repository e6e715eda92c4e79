/*
 * Exercises the process-wide TCrashHandler. Its parameter file (.dmp.json) must match, byte for
 * byte, a TCrashReportData built by expectedFile, with log messages from the last minute only. The
 * session provider's bytes go to a .dmp.session file after the other files exist. DumpCallback's
 * answer follows markCrashesAsUnhandled and the dump's success. The files next to the dump are
 * private, newly created, and do not follow links. The fixture installs the handler into a fresh
 * directory on the fake clock s_now, and TearDown resets every setting the tests touch, because
 * the singleton's state outlives each test.
 */
#include "shared/crash/crashhandler.h"

#include "shared/crash/crashreportdata.h"

#include "crashdumpfile.h"
#include "support/testfiles.h"
#include "support/testhome.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

using korva::testing::TTestHome;
using korva::testing::filesEndingWith;
using korva::testing::readFile;
using shared::TCrashHandler;
using shared::TCrashReportData;

namespace {

// The fake clock in seconds. Tests set it before adding a log message or dumping, so every
// timestamp in the file is known exactly.
std::atomic<std::uint64_t> s_now {1000};

std::uint64_t fakeSeconds()
{
    return s_now.load();
}

using TLogEntries = std::vector<std::pair<std::uint32_t, QString>>;

// The parameter file that the handler must write: the product, the version, the
// application's parameters, the dump's time and the log entries that are left.
QByteArray expectedFile(std::vector<std::pair<QString, QString>> parameters, std::uint64_t dumpTime,
                        const TLogEntries& logEntries)
{
    TCrashReportData data;
    data.setParameter("ProductName", "Product");
    data.setParameter("Version", "9.8");
    for (const auto& [key, value] : parameters)
        data.setParameter(key, value);
    data.setParameter("Timestamp", QString::number(dumpTime));
    if (!logEntries.empty()) {
        QJsonArray entries;
        for (const auto& [time, message] : logEntries)
            entries.append(QJsonObject {{"Message", message}, {"Timestamp", qint64(time)}});
        data.setParameter("LogMessages", QString::fromUtf8(QJsonDocument(entries).toJson(QJsonDocument::Compact)));
    }
    return data.serialize();
}

// The handler is one per process; every test installs it into a directory of its own,
// takes its seconds from s_now and uninstalls it again.
class CrashHandlerTest : public ::testing::Test
{
protected:
    // The seconds source and the cleared log are set before initialize, so the handler never sees
    // the real clock or log entries from an earlier test.
    void SetUp() override
    {
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        directory = TTestHome::makeDirectory(QStringLiteral("handler-%1").arg(test->name()));
        handler().setSecondsSource(&fakeSeconds);
        handler().clearLogMessages();
        handler().initialize("Product", "9.8", directory);
    }

    // Uninstalls first, then puts back the defaults: the real clock, no provider, crashes passed
    // on as unhandled and an empty log.
    void TearDown() override
    {
        handler().uninstall();
        handler().setSecondsSource(nullptr);
        handler().setCurrentClientPartialSessiondumpProvider({});
        handler().markCrashesAsUnhandled(true);
        handler().clearLogMessages();
        // The keys the tests set on the shared handler; removeParamter is the handler's own
        // spelling.
        for (const char* key : {"Alpha", "Middle", "Zulu", "Timestamp", "LogMessages"})
            handler().removeParamter(key);
    }

    static TCrashHandler& handler() { return TCrashHandler::instance(); }

    // Writes a dump on demand at the given time; the new parameter file's bytes.
    QByteArray dumpAt(std::uint64_t now)
    {
        // The dump's Timestamp comes from this value.
        s_now = now;
        // Comparing listings before and after the dump picks out the one new parameter file. An
        // empty result is returned when there is none, so the caller's comparison fails instead of
        // crashing.
        const QStringList before = filesEndingWith(directory, ".dmp.json");
        EXPECT_TRUE(handler().writeMinidump());
        QStringList after = filesEndingWith(directory, ".dmp.json");
        for (const QString& name : before)
            after.removeAll(name);
        EXPECT_EQ(after.size(), 1);
        return after.isEmpty() ? QByteArray() : readFile(directory + '/' + after.first());
    }

    QString directory;
};

}

TEST_F(CrashHandlerTest, LogMessagesOfTheLastMinute)
{
    struct TLogCase
    {
        std::string name;
        TLogEntries additions;
        bool clearAfterwards;
        std::uint64_t dumpTime;
        TLogEntries written;
    };
    const std::vector<TLogCase> cases = {
        {"60 seconds stay, 61 go", {{1000, "sixty-one"}, {1001, "sixty"}}, false, 1061, {{1001, "sixty"}}},
        {"the clock went back", {{2000, "later"}}, false, 1999, {}},
        {"two in one second keep their order", {{3000, "first"}, {3000, "second"}}, false, 3000,
         {{3000, "first"}, {3000, "second"}}},
        {"aged out", {{4000, "old"}}, false, 4061, {}},
        {"cleared", {{5000, "gone"}}, true, 5000, {}},
        {"text that needs escaping", {{6000, "quote \" backslash \\ line\nbreak \u00e4 \u0001"}}, false, 6010,
         {{6000, "quote \" backslash \\ line\nbreak \u00e4 \u0001"}}},
    };
    for (const TLogCase& logCase : cases) {
        SCOPED_TRACE(logCase.name);
        // The handler keeps its log across the loop, so each case starts from an empty log.
        handler().clearLogMessages();
        for (const auto& [time, message] : logCase.additions) {
            s_now = time;
            handler().addLogMessage(message);
        }
        if (logCase.clearAfterwards)
            handler().clearLogMessages();
        const QByteArray file = dumpAt(logCase.dumpTime);
        EXPECT_EQ(file, expectedFile({}, logCase.dumpTime, logCase.written));
        // With nothing kept, the file has no LogMessages key at all rather than an empty array.
        EXPECT_EQ(TCrashReportData(file).parameters().count("LogMessages"), logCase.written.empty() ? 0u : 1u);
    }
}

TEST_F(CrashHandlerTest, ParameterFileReadsAsTheSerializedParameters)
{
    s_now = 7000;
    // Keys on every side of the two members that the dump fills in, and the
    // application's own values under those two names, which the handler's replace.
    handler().setParameter("Zulu", "last");
    // Set after Zulu; the expected file lists Alpha, Middle, Zulu in that order all the same.
    handler().setParameter("Alpha", "first \"quoted\"");
    handler().setParameter("Middle", "\u00fc");
    // The application's own Timestamp and LogMessages values are replaced by those of the dump.
    handler().setParameter("Timestamp", "set by the application");
    handler().setParameter("LogMessages", "set by the application");
    handler().addLogMessage("a message");
    handler().setParameter("Gone", "x");
    // A removed parameter must not reach the file.
    handler().removeParamter("Gone");

    const QByteArray file = dumpAt(7005);
    EXPECT_EQ(file, expectedFile({{"Alpha", "first \"quoted\""}, {"Middle", "\u00fc"}, {"Zulu", "last"}}, 7005,
                                 {{7000, "a message"}}));
    const std::map<QString, QString> parameters = TCrashReportData(file).parameters();
    EXPECT_EQ(parameters.at("Timestamp"), QString("7005"));
    // The log entry's time stays the time it was added (7000), not the dump's time (7005).
    EXPECT_EQ(QJsonDocument::fromJson(parameters.at("LogMessages").toUtf8()).array().at(0).toObject().value("Timestamp"),
              QJsonValue(7000));
}

TEST_F(CrashHandlerTest, SessionProviderRunsLastWithTheOtherFilesOnDisk)
{
    // -1 shows whether the provider ran at all.
    int dumpsSeen = -1;
    int parameterFilesSeen = -1;
    handler().setCurrentClientPartialSessiondumpProvider([&] {
        dumpsSeen = filesEndingWith(directory, ".dmp").size();
        parameterFilesSeen = filesEndingWith(directory, ".dmp.json").size();
        return QByteArray("session bytes");
    });
    ASSERT_TRUE(handler().writeMinidump());
    EXPECT_EQ(dumpsSeen, 1);
    EXPECT_EQ(parameterFilesSeen, 1);
    const QStringList sessions = filesEndingWith(directory, ".dmp.session");
    ASSERT_EQ(sessions.size(), 1);
    // The session file's name is the dump's file name plus ".session".
    EXPECT_EQ(sessions.first(), filesEndingWith(directory, ".dmp").first() + ".session");
    EXPECT_EQ(readFile(directory + '/' + sessions.first()), QByteArray("session bytes"));
}

TEST_F(CrashHandlerTest, CallbackAnswerAndCompanionFiles)
{
    const QByteArray encodedDirectory = QFile::encodeName(directory);
    const char* dumpDirectory = encodedDirectory.constData();

    // Without a provider only the parameter file is written; the default flag passes
    // every crash on.
    EXPECT_FALSE(shared::DumpCallback(dumpDirectory, "plain", nullptr, true));
    EXPECT_TRUE(QFileInfo::exists(directory + "/plain.dmp.json"));
    EXPECT_FALSE(QFileInfo::exists(directory + "/plain.dmp.session"));

    handler().markCrashesAsUnhandled(false);
    // With crashes marked as handled, a successful dump answers true.
    EXPECT_TRUE(shared::DumpCallback(dumpDirectory, "handled", nullptr, true));
    // A failed dump answers false, even with crashes marked as handled.
    EXPECT_FALSE(shared::DumpCallback(dumpDirectory, "failed", nullptr, false));

    // A provider that returns no bytes still gets an empty session file.
    handler().setCurrentClientPartialSessiondumpProvider([] { return QByteArray(); });
    EXPECT_TRUE(shared::DumpCallback(dumpDirectory, "empty", nullptr, true));
    EXPECT_TRUE(QFileInfo::exists(directory + "/empty.dmp.session"));
    EXPECT_EQ(QFileInfo(directory + "/empty.dmp.session").size(), 0);

    // A parameter file that cannot be written is skipped; the session file follows.
    ASSERT_TRUE(QDir(directory).mkdir("blocked.dmp.json"));
    handler().setCurrentClientPartialSessiondumpProvider([] { return QByteArray("after the skipped file"); });
    EXPECT_TRUE(shared::DumpCallback(dumpDirectory, "blocked", nullptr, true));
    EXPECT_EQ(readFile(directory + "/blocked.dmp.session"), QByteArray("after the skipped file"));

    // A provider that throws costs its own file only.
    handler().setCurrentClientPartialSessiondumpProvider([]() -> QByteArray { throw std::runtime_error("no session"); });
    // The answer is unchanged by the provider's exception, and the parameter file is already on
    // disk.
    EXPECT_TRUE(shared::DumpCallback(dumpDirectory, "throwing", nullptr, true));
    EXPECT_TRUE(QFileInfo::exists(directory + "/throwing.dmp.json"));
    EXPECT_FALSE(QFileInfo::exists(directory + "/throwing.dmp.session"));
}

TEST_F(CrashHandlerTest, CompanionFilesAreNewPrivateFilesAndFollowNoLink)
{
    const QByteArray encodedDirectory = QFile::encodeName(directory);
    handler().setCurrentClientPartialSessiondumpProvider([] { return QByteArray("session bytes"); });
    const auto privateFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser
        | QFileDevice::WriteUser;

    // Only the files matter here, so the answer is ignored.
    shared::DumpCallback(encodedDirectory.constData(), "private", nullptr, true);
    for (const char* suffix : {".dmp.json", ".dmp.session"}) {
        SCOPED_TRACE(suffix);
        const QFileInfo file(directory + "/private" + suffix);
        EXPECT_TRUE(file.isFile());
        // Read and write for the owner only, the same rule as for the dumps themselves.
        EXPECT_EQ(file.permissions() & 0x7777, privateFile);
    }

    // Links placed at both names beforehand: one to a file that must stay as it is,
    // one to a file that must not come into being.
    const QString existing = directory + "/existing";
    const QString missing = directory + "/missing";
    korva::testing::writeFile(existing, "untouched");
    // Companion files must be created new, so a link already at the name must neither be written
    // through nor have its target created.
    ASSERT_TRUE(QFile::link(existing, directory + "/linked.dmp.json"));
    ASSERT_TRUE(QFile::link(missing, directory + "/linked.dmp.session"));
    shared::DumpCallback(encodedDirectory.constData(), "linked", nullptr, true);
    // The existing target keeps its contents, and the missing one is never created.
    EXPECT_EQ(readFile(existing), QByteArray("untouched"));
    EXPECT_FALSE(QFileInfo::exists(missing));
}
