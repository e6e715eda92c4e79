#include "shared/crash/crashdumpwriter.h"
#include "shared/crash/crashreportdata.h"

#include "crashdumpfile.h"
#include "support/testfiles.h"
#include "support/testhome.h"

#include <QDateTime>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <set>
#include <string>
#include <vector>

using korva::testing::TCrashDumpFile;
using korva::testing::TTestHome;
using korva::testing::filesEndingWith;
using korva::testing::parseCrashDumpFile;
using korva::testing::readFile;
using shared::TCrashReportData;

namespace {

constexpr int GENEROUS_WAIT_MS = 120000;

// One run of the crash probe in a dump directory of its own.
struct TProbeRun
{
    QString directory;
    QProcess::ExitStatus exitStatus = QProcess::NormalExit;
    // The exit code, or the signal that ended the process.
    int exitCode = -1;
    qint64 startedAt = 0;
    qint64 endedAt = 0;
};

TProbeRun runProbe(const QString& name, const QString& action, const QStringList& options,
                   int waitMilliseconds = GENEROUS_WAIT_MS)
{
    TProbeRun run;
    run.directory = TTestHome::makeDirectory("probe-" + name);
    QProcess probe;
    probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    run.startedAt = QDateTime::currentSecsSinceEpoch();
    probe.start(QStringLiteral(CRASH_PROBE_EXECUTABLE), QStringList {run.directory, action} + options);
    // A probe that is still running is killed when the process object goes.
    EXPECT_TRUE(probe.waitForFinished(waitMilliseconds)) << name.toStdString();
    run.endedAt = QDateTime::currentSecsSinceEpoch();
    run.exitStatus = probe.exitStatus();
    run.exitCode = probe.exitCode();
    return run;
}

// The dump, its parameter file and its session file are there, one of each, and read
// as the probe wrote them.
void expectCrashFiles(const TProbeRun& run, int signalNumber, bool withSession)
{
    const QStringList dumps = filesEndingWith(run.directory, ".dmp");
    ASSERT_EQ(dumps.size(), 1);
    const QString dumpPath = run.directory + '/' + dumps.first();
    const TCrashDumpFile dump = parseCrashDumpFile(readFile(dumpPath));
    EXPECT_EQ(dump.header, QByteArray("QLDUMP 1"));
    EXPECT_TRUE(dump.complete);
    EXPECT_EQ(dump.number("signal"), signalNumber);
    EXPECT_FALSE(dump.maps.isEmpty());

    EXPECT_EQ(filesEndingWith(run.directory, ".json"), QStringList {dumps.first() + ".json"});
    const std::map<QString, QString> parameters = TCrashReportData(readFile(dumpPath + ".json")).parameters();
    EXPECT_EQ(parameters.at("ProductName"), QString("Crash Probe"));
    EXPECT_EQ(parameters.at("Version"), QString("1.2.3"));
    EXPECT_EQ(parameters.at("ProbeParameter"), QString::fromUtf8("probe \"value\" ä"));
    bool digitsOnly = false;
    const qint64 timestamp = parameters.at("Timestamp").toLongLong(&digitsOnly);
    EXPECT_TRUE(digitsOnly && !parameters.at("Timestamp").startsWith('+')) << parameters.at("Timestamp").toStdString();
    EXPECT_GE(timestamp, run.startedAt);
    EXPECT_LE(timestamp, run.endedAt);
    const QJsonArray logMessages = QJsonDocument::fromJson(parameters.at("LogMessages").toUtf8()).array();
    ASSERT_EQ(logMessages.size(), 1);
    EXPECT_TRUE(logMessages.at(0).toObject().value("Message").toString().startsWith("probe is about to "));
    EXPECT_TRUE(logMessages.at(0).toObject().value("Timestamp").isDouble());

    if (withSession)
        EXPECT_EQ(readFile(dumpPath + ".session"), QByteArray("probe session bytes"));
    else
        EXPECT_TRUE(filesEndingWith(run.directory, ".session").isEmpty());
}

}

TEST(CrashProbeTest, EveryCrashLeavesItsFilesAndEndsByItsSignal)
{
    struct TCrashCase
    {
        QString action;
        int signalNumber;
    };
    const std::vector<TCrashCase> cases = {
        {"segfault", SIGSEGV},
        {"abort", SIGABRT},
        {"overflow", SIGSEGV},
    };
    for (const TCrashCase& crash : cases) {
        SCOPED_TRACE(crash.action.toStdString());
        const TProbeRun run = runProbe(crash.action, crash.action, {"--session"});
        EXPECT_EQ(run.exitStatus, QProcess::CrashExit);
        EXPECT_EQ(run.exitCode, crash.signalNumber);
        expectCrashFiles(run, crash.signalNumber, true);
    }
}

TEST(CrashProbeTest, ThreadsCrashingTogetherLeaveOneWholeDump)
{
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        const TProbeRun run = runProbe(QStringLiteral("threads-%1").arg(round), "threads", {});
        EXPECT_EQ(run.exitStatus, QProcess::CrashExit);
        EXPECT_EQ(run.exitCode, SIGSEGV);
        expectCrashFiles(run, SIGSEGV, false);
    }
}

TEST(CrashProbeTest, SessionProviderThatNeverReturnsCannotKeepTheProcessAlive)
{
    // Far beyond the watchdog, so that only a process that hangs runs out of it.
    const int limitSeconds = int(shared::TCrashDumpWriter::WATCHDOG_SECONDS) + 30;
    const TProbeRun run = runProbe("hanging-session", "segfault", {"--hanging-session"}, limitSeconds * 1000);
    EXPECT_EQ(run.exitStatus, QProcess::CrashExit);
    EXPECT_EQ(run.exitCode, SIGALRM);
    // What was written before the provider ran stays.
    expectCrashFiles(run, SIGSEGV, false);
}

TEST(CrashProbeTest, DumpWriteThatHangsCannotKeepTheProcessAlive)
{
    // Far beyond the watchdog, so that only a process that hangs runs out of it.
    const int limitSeconds = int(shared::TCrashDumpWriter::WATCHDOG_SECONDS) + 30;
    const TProbeRun run = runProbe("hanging-dump-write", "segfault", {"--hanging-dump-write"}, limitSeconds * 1000);
    if (run.exitStatus == QProcess::NormalExit && run.exitCode == 6)
        GTEST_SKIP() << "seccomp user notification, which makes the dump's write hang, is not permitted here";
    EXPECT_EQ(run.exitStatus, QProcess::CrashExit);
    EXPECT_EQ(run.exitCode, SIGALRM);
    // The dump was begun and its write never came back: the callback never ran.
    EXPECT_EQ(filesEndingWith(run.directory, ".dmp").size(), 1);
    EXPECT_TRUE(filesEndingWith(run.directory, ".json").isEmpty());
}

TEST(CrashProbeTest, CrashDuringAnOnDemandDumpWaitsForIt)
{
    struct TWaitCase
    {
        QString name;
        QStringList options;
        // The signals of the dumps left behind.
        std::multiset<qint64> signalsOfTheDumps;
        int sessionFiles;
    };
    const std::vector<TWaitCase> cases = {
        // The crashed thread writes its own dump once the on-demand dump has ended.
        {"dump-ends", {}, {0, SIGSEGV}, 2},
        // It gives up waiting, and the process ends by its signal.
        {"dump-never-ends", {"--hanging-session"}, {0}, 0},
    };
    for (const TWaitCase& waitCase : cases) {
        SCOPED_TRACE(waitCase.name.toStdString());
        const TProbeRun run = runProbe(waitCase.name, "crash-during-dump", waitCase.options);
        EXPECT_EQ(run.exitStatus, QProcess::CrashExit);
        EXPECT_EQ(run.exitCode, SIGSEGV);
        std::multiset<qint64> signalsOfTheDumps;
        for (const QString& name : filesEndingWith(run.directory, ".dmp")) {
            const TCrashDumpFile dump = parseCrashDumpFile(readFile(run.directory + '/' + name));
            EXPECT_TRUE(dump.complete) << name.toStdString();
            signalsOfTheDumps.insert(dump.number("signal"));
            EXPECT_TRUE(QFileInfo::exists(run.directory + '/' + name + ".json")) << name.toStdString();
        }
        EXPECT_EQ(signalsOfTheDumps, waitCase.signalsOfTheDumps);
        EXPECT_EQ(filesEndingWith(run.directory, ".json").size(), int(waitCase.signalsOfTheDumps.size()));
        EXPECT_EQ(filesEndingWith(run.directory, ".session").size(), waitCase.sessionFiles);
    }
}

TEST(CrashProbeTest, EarlierHandlerGetsTheCrashUnlessItCountsAsHandled)
{
    const TProbeRun passedOn = runProbe("passed-on", "segfault", {"--own-handler"});
    EXPECT_EQ(passedOn.exitStatus, QProcess::NormalExit);
    EXPECT_EQ(passedOn.exitCode, 42);
    expectCrashFiles(passedOn, SIGSEGV, false);

    const TProbeRun handled = runProbe("handled", "segfault", {"--own-handler", "--handled"});
    EXPECT_EQ(handled.exitStatus, QProcess::CrashExit);
    EXPECT_EQ(handled.exitCode, SIGSEGV);
    expectCrashFiles(handled, SIGSEGV, false);
}

TEST(CrashProbeTest, AfterAnEarlierHandlerSurvivesTheCrashTheWriterDumpsAgain)
{
    // The probe survives two faults, dumps on demand between them, and ends at a fault
    // that its handler does not mend: the same store faults again at once, the handler
    // gets it again and then leaves it to the default action.
    for (const QString& handlerKind : {QStringLiteral("--surviving-handler"), QStringLiteral("--surviving-plain-handler")}) {
        SCOPED_TRACE(handlerKind.toStdString());
        const TProbeRun run = runProbe(handlerKind.mid(2), "survive", {handlerKind});
        EXPECT_EQ(run.exitStatus, QProcess::CrashExit);
        EXPECT_EQ(run.exitCode, SIGSEGV);
        // One dump per fault and the one on demand; the repeated fault has none.
        std::multiset<qint64> signalsOfTheDumps;
        std::set<qint64> faultAddresses;
        for (const QString& name : filesEndingWith(run.directory, ".dmp")) {
            const TCrashDumpFile dump = parseCrashDumpFile(readFile(run.directory + '/' + name));
            EXPECT_TRUE(dump.complete) << name.toStdString();
            EXPECT_TRUE(QFileInfo::exists(run.directory + '/' + name + ".json")) << name.toStdString();
            signalsOfTheDumps.insert(dump.number("signal"));
            if (dump.number("signal") == SIGSEGV)
                faultAddresses.insert(dump.number("address"));
        }
        EXPECT_EQ(signalsOfTheDumps, (std::multiset<qint64> {0, SIGSEGV, SIGSEGV, SIGSEGV}));
        EXPECT_EQ(faultAddresses.size(), 3u);
    }
}

TEST(CrashProbeTest, AFaultThatTheEarlierHandlerMendsMayRecurAtTheSameAddress)
{
    // A guard page: the same store faults three times, and the earlier handler mends it
    // each time. The process lives on as it does without the writer; only the first
    // fault leaves a dump.
    struct TRecurCase
    {
        QString name;
        QStringList options;
        int dumps;
    };
    const std::vector<TRecurCase> cases = {
        {"recur-with-info", {"--surviving-handler"}, 1},
        {"recur-plain", {"--surviving-plain-handler"}, 1},
        {"recur-without-writer", {"--surviving-handler", "--no-initialize"}, 0},
    };
    for (const TRecurCase& recurCase : cases) {
        SCOPED_TRACE(recurCase.name.toStdString());
        const TProbeRun run = runProbe(recurCase.name, "recur", recurCase.options);
        EXPECT_EQ(run.exitStatus, QProcess::NormalExit);
        EXPECT_EQ(run.exitCode, 0) << "8: a fault went elsewhere than to the earlier handler";
        const QStringList dumps = filesEndingWith(run.directory, ".dmp");
        ASSERT_EQ(dumps.size(), recurCase.dumps);
        if (recurCase.dumps > 0)
            expectCrashFiles(run, SIGSEGV, false);
    }
}

TEST(CrashProbeTest, OnDemandDumpOnlyOnceInitialized)
{
    const TProbeRun dumped = runProbe("on-demand", "dump", {"--session"});
    EXPECT_EQ(dumped.exitStatus, QProcess::NormalExit);
    EXPECT_EQ(dumped.exitCode, 0);
    expectCrashFiles(dumped, 0, true);

    const TProbeRun uninitialized = runProbe("uninitialized", "dump", {"--session", "--no-initialize"});
    EXPECT_EQ(uninitialized.exitStatus, QProcess::NormalExit);
    EXPECT_EQ(uninitialized.exitCode, 3);
    EXPECT_TRUE(filesEndingWith(uninitialized.directory, "").isEmpty());
}
