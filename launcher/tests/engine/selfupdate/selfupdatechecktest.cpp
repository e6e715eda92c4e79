#include "engine/selfupdate/selfupdatecheck.h"
#include "support/testfiles.h"
#include "support/testhome.h"

#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include <sys/stat.h>

using namespace korva::launcher;
using namespace korva::testing;

namespace {

const QString EXECUTABLE = QStringLiteral("quillon-launcher");

struct TCheckCase
{
    const char* name;
    // The staged executable; "@staging@" stands for the staging directory.
    QByteArray executable;
    // Empty when the check passes; otherwise the start of the failure.
    QString failure;
};

void PrintTo(const TCheckCase& c, std::ostream* os)
{
    *os << c.name;
}

class SelfUpdateCheckTest : public ::testing::TestWithParam<TCheckCase>
{
protected:
    void SetUp() override
    {
        // This process's test hooks stay out of the check, this one as well.
        qputenv("QUILLON_LAUNCHER_TEST_SELF_CHECK_TIMEOUT_MS", "2000");
        qputenv("QUILLON_LAUNCHER_TEST_PROBE", "1");
    }
    void TearDown() override
    {
        qunsetenv("QUILLON_LAUNCHER_TEST_SELF_CHECK_TIMEOUT_MS");
        qunsetenv("QUILLON_LAUNCHER_TEST_PROBE");
    }
};

TEST_P(SelfUpdateCheckTest, TheStagedExecutableMustEndWellInTimeWithTheVersionBeingInstalled)
{
    const QString staging = TTestHome::makeDirectory("staging");
    const QString executable = staging + "/" + EXECUTABLE;
    writeFile(executable, QByteArray(GetParam().executable).replace("@staging@", staging.toUtf8()));
    QFile::setPermissions(executable, QFile::permissions(executable) | QFileDevice::ExeOwner);
    // An answer left by an earlier check is none of this one.
    writeFile(staging + "/.selfupdate-check", "0.0.8");

    TSelfUpdateCheck check(QDir(staging), EXECUTABLE, "0.0.8");
    QSignalSpy finished(&check, &TSelfUpdateCheck::finished);
    check.start();
    EXPECT_TRUE(finished.isEmpty()) << "the outcome comes from the event loop";
    ASSERT_TRUE(finished.wait(60000));
    const QString failure = finished.first().first().toString();
    if (GetParam().failure.isEmpty())
        EXPECT_EQ(failure, QString());
    else
        EXPECT_TRUE(failure.startsWith(GetParam().failure)) << failure.toStdString();
    EXPECT_FALSE(QFileInfo::exists(staging + "/.selfupdate-check")) << "the answer is no file of the update";
    EXPECT_FALSE(finished.wait(100)) << "one outcome";
}

INSTANTIATE_TEST_SUITE_P(Cases, SelfUpdateCheckTest,
    ::testing::Values(
        // Started as a user starts it, only with the check's variable.
        TCheckCase {"passes",
            "#!/bin/sh\n"
            "[ -z \"$QUILLON_LAUNCHER_TEST_PROBE\" ] && [ \"$(pwd)\" = '@staging@' ] && [ $# -eq 0 ] || exit 9\n"
            "printf %s 0.0.8 > \"$QUILLON_LAUNCHER_SELF_CHECK\"\n",
            {}},
        TCheckCase {"exitCode", "#!/bin/sh\nprintf %s 0.0.8 > \"$QUILLON_LAUNCHER_SELF_CHECK\"\nexit 127\n", "it ended with exit code 127"},
        TCheckCase {"signal", "#!/bin/sh\nprintf %s 0.0.8 > \"$QUILLON_LAUNCHER_SELF_CHECK\"\nkill -s SEGV $$\n", "it was ended by signal 11"},
        TCheckCase {"hangs", "#!/bin/sh\nexec sleep 600\n", "it did not end within 2 s"},
        TCheckCase {"noVersion", "#!/bin/sh\nexit 0\n", "it wrote no version"},
        TCheckCase {"anotherVersion", "#!/bin/sh\nprintf '0.0.8\\n\\033' > \"$QUILLON_LAUNCHER_SELF_CHECK\"\n",
            "it wrote the version text \"0.0.8\\x0a\\x1b\" instead of \"0.0.8\""},
        TCheckCase {"cannotBeStarted", pseudoRandomBytes(4096, 41), "it could not be started: "},
        // Where the answer is read, a link would lead the reader to any file, and a pipe
        // would hold it.
        TCheckCase {"answersThroughALink",
            "#!/bin/sh\nprintf %s 0.0.8 > '@staging@/../answer'\nln -s '@staging@/../answer' \"$QUILLON_LAUNCHER_SELF_CHECK\"\n",
            "it wrote no version"},
        TCheckCase {"answersWithAPipe", "#!/bin/sh\nmkfifo \"$QUILLON_LAUNCHER_SELF_CHECK\"\n", "it wrote no version"}),
    [](const ::testing::TestParamInfo<TCheckCase>& info) { return std::string(info.param.name); });

TEST(SelfUpdateCheckAnswer, OnlyAStartForACheckWritesTheVersionAndEnds)
{
    qunsetenv(TSelfUpdateCheck::CHECK_VARIABLE);
    EXPECT_FALSE(TSelfUpdateCheck::isAsked());

    const QString answer = TTestHome::root() + "/answer";
    qputenv(TSelfUpdateCheck::CHECK_VARIABLE, QFile::encodeName(answer));
    EXPECT_TRUE(TSelfUpdateCheck::isAsked());
    EXPECT_EQ(TSelfUpdateCheck::answer(), 0);
    EXPECT_EQ(readFile(answer), "0.0.7");
    struct stat status {};
    EXPECT_EQ(::stat(QFile::encodeName(answer).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600U);

    // An answer that cannot be written is a failed check.
    qputenv(TSelfUpdateCheck::CHECK_VARIABLE, QFile::encodeName(answer + "/below-a-file"));
    EXPECT_EQ(TSelfUpdateCheck::answer(), 1);
    qunsetenv(TSelfUpdateCheck::CHECK_VARIABLE);
}

// The launcher that checks removes the answer's name before it starts the build;
// whatever stands there when the build answers was put there by someone else, who can
// write the staging directory (a user of a bundle shared by a group): the build writes
// through none of it.
TEST(SelfUpdateCheckAnswer, WhatStandsAtTheAnswersNameFailsTheCheckAndIsLeftAlone)
{
    const QString answer = TTestHome::root() + "/.selfupdate-check";
    const QString victim = TTestHome::root() + "/victim.txt";
    const struct
    {
        const char* name;
        std::function<void()> plant;
        // What the victim holds afterwards; nullopt when it must not exist.
        std::optional<QByteArray> victimText;
    } cases[] {
        {"a link to a file", [&] { writeFile(victim, "precious\n"); QFile::link(victim, answer); }, "precious\n"},
        {"a link to nothing", [&] { QFile::link(victim, answer); }, std::nullopt},
        {"a file", [&] { writeFile(answer, "precious\n"); }, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(answer);
        QFile::remove(victim);
        c.plant();
        const bool planted = QFileInfo(answer).isSymLink();
        qputenv(TSelfUpdateCheck::CHECK_VARIABLE, QFile::encodeName(answer));
        EXPECT_EQ(TSelfUpdateCheck::answer(), 1);
        qunsetenv(TSelfUpdateCheck::CHECK_VARIABLE);
        EXPECT_EQ(QFileInfo(answer).isSymLink(), planted);
        if (!planted) {
            EXPECT_EQ(readFile(answer), "precious\n");
        }
        EXPECT_EQ(QFileInfo::exists(victim), c.victimText.has_value());
        if (c.victimText) {
            EXPECT_EQ(readFile(victim), *c.victimText);
        }
    }
}

}
