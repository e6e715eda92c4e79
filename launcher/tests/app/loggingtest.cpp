/*
 * Tests the launcher's logging: formatLogLine's layout of time, source location, level and
 * message, and messageHandler writing to the shared global logFile. The fixture opens the file and
 * installs the handler in SetUp, then removes the handler before deleting the file in TearDown.
 * The tests check that concurrent threads produce whole lines, that a fatal message reaches the
 * file before the process aborts, and that messages are dropped when no file is open.
 */
#include "app/logging.h"

#include "support/testhome.h"

#include <QFile>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <vector>

using korva::testing::TTestHome;

namespace {

struct TLevelCase
{
    QtMsgType type;
    const char* level;
};

TEST(LogLine, CarriesTimeLocationAndLevel)
{
    const std::vector<TLevelCase> cases {
        { QtDebugMsg, "Debug: " }, { QtInfoMsg, "Info: " }, { QtWarningMsg, "Warning: " },
        { QtCriticalMsg, "Critical: " }, { QtFatalMsg, "Fatal: " },
    };
    // A default context has no file or line, which formats as "(:0)".
    const QMessageLogContext withoutLocation;
    for (const TLevelCase& c : cases) {
        const QString line = formatLogLine(c.type, withoutLocation, "load configuration");
        // The level prefix carries its own trailing space, so %1 runs straight into the message.
        const QRegularExpression pattern(QStringLiteral(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \(:0\) %1load configuration$)").arg(c.level));
        EXPECT_TRUE(pattern.match(line).hasMatch()) << line.toStdString();
    }
    // With a location, the line shows "(file:line)" before the level.
    const QMessageLogContext withLocation("scan.cpp", 42, "scan", "default");
    EXPECT_TRUE(formatLogLine(QtWarningMsg, withLocation, "x").endsWith(" (scan.cpp:42) Warning: x"));
}

class LogFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        path = TTestHome::makeDirectory("log") + "/test.log";
        logFile = new QFile(path);
        // Truncating means lines() sees only what this test writes.
        ASSERT_TRUE(logFile->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text));
        // From here on, every qDebug, qInfo and qFatal call goes through messageHandler into
        // logFile.
        qInstallMessageHandler(messageHandler);
    }
    void TearDown() override
    {
        // The handler is removed before the file is deleted, so no message can reach a deleted
        // file.
        qInstallMessageHandler(nullptr);
        delete logFile.data();
    }
    QStringList lines() const
    {
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        // Empty pieces, such as the one after the final newline, are skipped, so the count equals
        // the number of written lines.
        return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    }
    QString path;
};

TEST_F(LogFileTest, LinesFromManyThreadsNeverInterleave)
{
    constexpr int threads = 4;
    // 4 threads × 400 lines gives 1600 lines of 64 x each. Interleaving would change the count or
    // break the pattern.
    constexpr int perThread = 400;
    std::vector<QThread*> workers;
    for (int t = 0; t < threads; ++t) {
        workers.push_back(QThread::create([t] {
            for (int i = 0; i < perThread; ++i)
                qInfo().noquote() << QStringLiteral("worker %1 line %2 %3").arg(t).arg(i).arg(QString(64, QChar('x')));
        }));
        workers.back()->start();
    }
    for (QThread* worker : workers) {
        worker->wait();
        delete worker;
    }
    const QStringList written = lines();
    ASSERT_EQ(written.size(), threads * perThread);
    // The location part is left open because it depends on the build.
    const QRegularExpression pattern(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \(.*:\d+\) Info: worker \d line \d+ x{64}$)");
    for (const QString& line : written)
        ASSERT_TRUE(pattern.match(line).hasMatch()) << line.toStdString();
}

TEST_F(LogFileTest, FatalMessageIsWrittenThenAborts)
{
    // The forked child inherits the open log file and the installed handler.
    EXPECT_DEATH(qFatal("disk on fire"), "");
    // The parent reads the file after the child died, so exactly one line shows the child wrote
    // the fatal message before aborting.
    const QStringList written = lines();
    ASSERT_EQ(written.size(), 1);
    EXPECT_TRUE(written[0].endsWith("Fatal: disk on fire")) << written[0].toStdString();
}

TEST(LogFile, WithoutFileMessagesAreDropped)
{
    ASSERT_TRUE(logFile.isNull());
    // With no file, the handler must return without writing anything or crashing.
    messageHandler(QtInfoMsg, QMessageLogContext(), "nowhere");
}

}
