// The launcher's peak memory with the largest launcher configuration that it accepts,
// measured in a launcher process: the peak of the test process only ever grows.

#include "engine/configuration/documentbounds.h"
#include "support/httptestserver.h"
#include "support/launcherbundle.h"
#include "support/testhome.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include <iostream>
#include <vector>

using namespace korva::testing;

namespace {

const QString CONFIGURATION_PATH = QStringLiteral("/launcher.json");
// What no accepted document may take the launcher past.
constexpr qint64 MEMORY_LIMIT_KIB = 1024 * 1024;

// The peak resident memory of a running process so far, in KiB; -1 when unknown.
qint64 peakResidentKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QRegularExpressionMatch match = QRegularExpression(R"(VmHWM:\s*(\d+) kB)").match(QString::fromLatin1(status.readAll()));
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

// A launcher configuration of exactly `size` bytes whose package list repeats one
// element as often as it fits.
QByteArray configurationOf(const QByteArray& element, qint64 size)
{
    const QByteArray head = "{\"packages\":[";
    const QByteArray tail = "]}";
    QByteArray document = head;
    document.reserve(int(size));
    while (document.size() + element.size() + 1 + tail.size() <= size)
        document += (document.size() > head.size() ? "," : "") + element;
    document += tail;
    return document + QByteArray(int(size - document.size()), ' ');
}

TEST(DocumentMemoryTest, TheLargestAcceptedLauncherConfigurationStaysWithinTheMemoryLimit)
{
    THttpTestServer server;
    TLauncherBundle bundle(TTestHome::makeDirectory("bundle"), LAUNCHER_EXECUTABLE, LAUNCHER_CATALOGUE);
    bundle.writeSettings(TLauncherBundle::settings(server.url(CONFIGURATION_PATH)));
    // Elements that are no objects make the most packages; names make bigger ones.
    const std::vector<QByteArray> elements {"0", "{}", R"({"name":"Package 000000","directoryname":"package000000"})"};
    for (const QByteArray& element : elements) {
        SCOPED_TRACE(element.toStdString());
        server.setAnswer(CONFIGURATION_PATH, THttpAnswer::ok(configurationOf(element, korva::launcher::MAXIMUM_LAUNCHER_CONFIGURATION_BYTES)));
        QFile::remove(bundle.logFilePath());
        auto launcher = bundle.start({"--show-ui"});
        const bool shown = bundle.waitForLog("showUserInterface");
        const qint64 peak = peakResidentKiB(launcher->processId());
        launcher->kill();
        launcher->waitForFinished();
        ASSERT_TRUE(shown) << bundle.readLog().toStdString();
        std::cout << "peak resident memory with " << element.constData() << " elements: " << peak / 1024 << " MiB" << std::endl;
        EXPECT_GT(peak, 0);
        EXPECT_LT(peak, MEMORY_LIMIT_KIB);
    }
}

}
